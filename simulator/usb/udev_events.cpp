/*
 * Sends device events in udev's listener format to every listener socket in a folder. Send builds
 * NUL-separated KEY=VALUE properties with a rising SEQNUM, prefixes a header carrying the magic
 * and filter hashes from FilterHash, and delivers one copy to each socket file matching
 * event[0-9]* via SendTo.
 */
#include "udev_events.h"

#include <arpa/inet.h>
#include <glob.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace jxsim {

namespace {

constexpr uint32_t kMagic = 0xfeedcafe;

// The header of udev's messages to its listeners.
struct MessageHeader {
  char prefix[8];
  uint32_t magic;
  uint32_t headerSize;
  uint32_t propertiesOffset;
  uint32_t propertiesLength;
  uint32_t subsystemHash;
  uint32_t devtypeHash;
  uint32_t tagBloomHigh;
  uint32_t tagBloomLow;
};

// Each delivery uses a fresh non-blocking socket, so a listener that is full or slow loses the
// message instead of blocking the caller. Paths too long for sun_path are skipped.
void SendTo(const std::string& path, msghdr* message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    [[maybe_unused]] const ssize_t sent = ::sendmsg(fd, message, MSG_NOSIGNAL);
  } else if (errno == ECONNREFUSED) {
    ::unlink(path.c_str());  // the listener has gone
  }
  ::close(fd);
}

}  // namespace

// A 32-bit multiplicative hash seeded with the length: four-byte blocks read in host byte order
// are mixed in, then the last one to three bytes, then a final shift-and-multiply spread. Send
// stores the result in network byte order.
uint32_t UdevEvents::FilterHash(const std::string& text) {
  constexpr uint32_t m = 0x5bd1e995;
  constexpr int r = 24;
  std::size_t length = text.size();
  uint32_t h = static_cast<uint32_t>(length);
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  while (length >= 4) {
    uint32_t k = 0;
    std::memcpy(&k, data, sizeof k);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    length -= 4;
  }
  switch (length) {
    case 3:
      h ^= static_cast<uint32_t>(data[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<uint32_t>(data[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= data[0];
      h *= m;
      break;
    default:
      break;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

void UdevEvents::Send(const std::string& action, const std::string& devpath,
                      const std::string& subsystem, const Properties& properties) {
  std::string devtype;
  std::string buffer;
  auto add = [&buffer](const std::string& name, const std::string& value) {
    buffer += name + "=" + value;
    buffer.push_back('\0');
  };
  add("ACTION", action);
  add("DEVPATH", devpath);
  add("SUBSYSTEM", subsystem);
  // Each call numbers its event once, shared by all listeners it reaches.
  add("SEQNUM", std::to_string(m_sequence++));
  for (const auto& [name, value] : properties) {
    add(name, value);
    if (name == "DEVTYPE") {
      devtype = value;
    }
  }
  MessageHeader header{};
  std::memcpy(header.prefix, "libudev", 8);
  header.magic = htonl(kMagic);
  // The sizes and offset stay in host byte order; only the magic and the hashes are converted.
  header.headerSize = sizeof header;
  header.propertiesOffset = sizeof header;
  header.propertiesLength = static_cast<uint32_t>(buffer.size());
  header.subsystemHash = htonl(FilterHash(subsystem));
  // Without a DEVTYPE property the devtype hash stays 0 from the value-initialised header.
  if (!devtype.empty()) {
    header.devtypeHash = htonl(FilterHash(devtype));
  }
  iovec parts[2] = {{&header, sizeof header}, {buffer.data(), buffer.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;

  const std::string pattern = m_folder + "/event[0-9]*";
  glob_t found{};
  // A glob failure, including no matching listener, sends nothing; globfree runs either way.
  if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
      SendTo(found.gl_pathv[i], &message);
    }
  }
  ::globfree(&found);
}

}  // namespace jxsim
