/*
 * Creates the server's files on the device bus: a private directory, each device's JSON
 * description and its listening socket. Publish checks what already sits at NAME.sock, writes
 * NAME.json through a temporary file and rename, then binds, restricts and starts listening on a
 * socket under a short temporary name before renaming it to NAME.sock. Withdraw removes both
 * names. The helpers escape JSON text, fill Unix socket addresses and probe an existing socket by
 * trying to connect to it.
 */
#include "bus_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

namespace jxsim {

namespace {

// Reads errno, so it must be called before any close or unlink that could change it, as the
// callers below do.
std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Appends the JSON string literal for `text`. Bytes that are not valid UTF-8 become U+FFFD so
// that the file is always UTF-8, as readers expect.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      out += escaped;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      size_t length = 0;
      uint32_t lowest = 0;
      if ((c & 0xE0) == 0xC0) {
        length = 2;
        lowest = 0x80;
      } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        lowest = 0x800;
      } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        lowest = 0x10000;
      }
      bool valid = length != 0 && i + length <= text.size();
      // The lead byte keeps its payload bits: 0x7F >> 2 is 0x1F for two bytes. For C3 A9 the code
      // is 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80 and is kept.
      uint32_t code = valid ? (c & (0x7F >> length)) : 0;
      for (size_t k = 1; valid && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        valid = (next & 0xC0) == 0x80;
        code = (code << 6) | (next & 0x3F);
      }
      // Rejects overlong forms and surrogates. C0 80 decodes to 0, which is below 0x80, so it is
      // replaced.
      valid = valid && code >= lowest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
      if (valid) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        out += "\xEF\xBF\xBD";
        // Only the lead byte is consumed. Any following continuation bytes then have length 0, so
        // each byte of a bad sequence becomes its own U+FFFD.
        ++i;
      }
    }
  }
  out += '"';
}

// A hidden name that ends in neither .sock nor .json, and short whatever the device's name, so
// that it fits wherever the final name fits.
std::string TemporarySocketName() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  char text[32];
  // "." plus 8 and 4 hex digits plus ".tmp" gives 17 characters. The 16-bit mask keeps the counter
  // at four digits.
  std::snprintf(text, sizeof text, ".%08x%04x.tmp", device(), counter.fetch_add(1) & 0xFFFF);
  return text;
}

bool FillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string& text = path.native();
  // sun_path must also hold the terminating NUL, so the path must be strictly shorter than it.
  if (text.size() >= sizeof address.sun_path) {
    return false;
  }
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Writes the file under a temporary name in the same directory and renames it into place,
// so that a reader never sees a half-written file.
bool WriteFileAtomically(const std::filesystem::path& target, const std::string& contents,
                         std::string* error) {
  // Appended rather than "." + name, which GCC 12 at -O3 wrongly warns about (-Wrestrict).
  std::string file = ".";
  file.append(target.filename().string()).append(".tmp.XXXXXX");
  std::string temporary = (target.parent_path() / file).string();
  // mkstemp replaces the XXXXXX in place and creates the file exclusively, so an existing file is
  // never reused.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    *error = ErrnoText("cannot create a file in the bus directory");
    return false;
  }
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A zero-byte write is treated as a failure, so the loop cannot spin forever.
    if (n <= 0) {
      *error = ErrnoText("cannot write " + temporary);
      ::close(fd);
      ::unlink(temporary.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // The rename stays in one directory, so it replaces the target in a single step.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    *error = ErrnoText("cannot rename to " + target.string());
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

enum class SocketState { Missing, Stale, Live, NotASocket };

// What is at `path` now: a socket whose server is gone refuses connections.
SocketState ProbeSocket(const std::filesystem::path& path) {
  struct stat info {};
  // lstat does not follow links, so a symlink named NAME.sock counts as NotASocket.
  if (::lstat(path.c_str(), &info) != 0) {
    return SocketState::Missing;
  }
  if (!S_ISSOCK(info.st_mode)) {
    return SocketState::NotASocket;
  }
  sockaddr_un address{};
  if (!FillAddress(path, address)) {
    return SocketState::NotASocket;
  }
  // Non-blocking: a live listener with a full backlog fails with EAGAIN and is counted as Live.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return SocketState::Live;  // cannot tell; never remove what might be alive
  }
  const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  if (result == 0) {
    return SocketState::Live;
  }
  // A socket of another type that still listens answers EPROTOTYPE: alive, not ours to remove.
  return error == ECONNREFUSED || error == ENOENT ? SocketState::Stale : SocketState::Live;
}

}  // namespace

// Creates `directory` and any missing parents with mode 0700 (whatever the umask).
void BusFiles::MakeDirectory(const std::filesystem::path& directory) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      throw std::runtime_error(directory.string() + " exists and is not a directory");
    }
    return;
  }
  // Recursion stops at the root, whose parent is itself, and at a relative name with no parent.
  if (directory.has_parent_path() && directory.parent_path() != directory) {
    BusFiles::MakeDirectory(directory.parent_path());
  }
  // EEXIST covers another process creating the directory after the stat. The chmod that follows is
  // needed because mkdir's mode is reduced by the umask.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(ErrnoText("cannot create " + directory.string()));
  }
  ::chmod(directory.c_str(), 0700);
}

std::string BusFiles::DescriptionJson(const DeviceStrings& strings) {
  std::string json = "{\n";
  // Keys are written in this fixed order, one per line with two-space indentation.
  const std::pair<const char*, const std::string*> members[] = {
      {"serial", &strings.serial},
      {"description", &strings.description},
      {"link", &strings.link},
      {"vendor_id", &strings.vendorId},
      {"product_id", &strings.productId},
  };
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) {
      json += ",\n";
    }
    first = false;
    json += "  ";
    AppendJsonString(json, key);
    json += ": ";
    AppendJsonString(json, *value);
  }
  json += "\n}\n";
  return json;
}

int BusFiles::Publish(const std::filesystem::path& directory, const std::string& name,
                      const DeviceStrings& strings, std::string* error) {
  const auto socketPath = directory / (name + ".sock");
  const auto jsonPath = directory / (name + ".json");
  sockaddr_un address{};
  // The length is checked before probing, so an overlong directory fails before anything is
  // touched.
  if (!FillAddress(socketPath, address)) {
    *error = "bus directory path too long for a socket: " + socketPath.string();
    return -1;
  }
  switch (ProbeSocket(socketPath)) {
    case SocketState::Live:
      *error = "a running server already serves '" + name + "' on " + directory.string();
      return -1;
    case SocketState::NotASocket:
      *error = socketPath.string() + " exists and is not a socket";
      return -1;
    case SocketState::Stale:
      ::unlink(socketPath.c_str());
      break;
    case SocketState::Missing:
      break;
  }

  // The description exists before the socket name appears, so a client that finds the socket can
  // read it.
  if (!WriteFileAtomically(jsonPath, DescriptionJson(strings), error)) {
    return -1;
  }

  const auto temporary = directory / TemporarySocketName();
  sockaddr_un temporaryAddress{};
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // Undoes everything Publish has created so far: the descriptor, the temporary socket and
  // NAME.json.
  auto fail = [&](const std::string& what) {
    *error = ErrnoText(what);
    if (fd >= 0) {
      ::close(fd);
    }
    ::unlink(temporary.c_str());
    ::unlink(jsonPath.c_str());
    return -1;
  };
  if (fd < 0) {
    return fail("cannot create a socket");
  }
  if (!FillAddress(temporary, temporaryAddress)) {
    // FillAddress does not set errno, so it is set here for ErrnoText.
    errno = ENAMETOOLONG;
    return fail("cannot bind " + temporary.string());
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&temporaryAddress), sizeof temporaryAddress) !=
      0) {
    return fail("cannot bind " + temporary.string());
  }
  // The mode is narrowed while the socket is still under its hidden name, so it is never reachable
  // under NAME.sock with wider permissions.
  if (::chmod(temporary.c_str(), 0600) != 0) {
    return fail("cannot set the mode of " + temporary.string());
  }
  // Listening starts before the rename, so connects succeed from the moment the final name exists.
  if (::listen(fd, SOMAXCONN) != 0) {
    return fail("cannot listen on " + temporary.string());
  }
  if (::rename(temporary.c_str(), socketPath.c_str()) != 0) {
    return fail("cannot publish " + socketPath.string());
  }
  return fd;
}

// Errors are ignored. The socket goes first, so new hosts stop connecting before the description
// disappears.
void BusFiles::Withdraw(const std::filesystem::path& directory, const std::string& name) {
  ::unlink((directory / (name + ".sock")).c_str());
  ::unlink((directory / (name + ".json")).c_str());
}

}  // namespace jxsim
