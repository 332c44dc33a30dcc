#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace jx {

namespace {

std::nullopt_t Refuse(std::string* why, std::string text) {
  if (why)
    *why = std::move(text);
  return std::nullopt;
}

std::string SystemReason(int error) {
  // A missing folder on the way is a missing file to the person who typed the path.
  if (error == ENOENT || error == ENOTDIR)
    return "no such file";
  return "cannot be read: " + std::string(std::strerror(error));
}

}  // namespace

std::optional<std::vector<char>> ReadRegularFile(const std::filesystem::path& path,
                                                 std::size_t maxSize, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return Refuse(why, SystemReason(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return Refuse(why, SystemReason(errno));
  if (!S_ISREG(info.st_mode) || info.st_size < 0)
    return Refuse(why, "not a regular file");
  const std::string tooLarge = "larger than " + std::to_string(maxSize) + " bytes";
  if (static_cast<std::size_t>(info.st_size) > maxSize)
    return Refuse(why, tooLarge);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Refuse(why, SystemReason(errno));
  // The size is only a hint: a file may grow while it is read, and some files report none.
  // One byte more than the limit is asked for, to tell a file that is too large.
  std::vector<char> bytes(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t length = 0;
  for (;;) {
    if (length == bytes.size()) {
      if (bytes.size() > maxSize)
        return Refuse(why, tooLarge);
      bytes.resize(std::min(bytes.size() * 2, maxSize + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return Refuse(why, SystemReason(errno));
    if (n == 0)
      break;
    length += static_cast<std::size_t>(n);
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace jx
