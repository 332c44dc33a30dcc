/*
 * Takes and drops a single-instance lock for each user. DefaultPath picks the file, Acquire opens
 * and flocks it without waiting and keeps the descriptor, and Release or the destructor closes
 * that descriptor, which frees the lock.
 */
#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace jx {

std::filesystem::path InstanceLock::DefaultPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    return std::filesystem::path(runtime) / "JX740_Updater.lock";
  }
  const char* temporary = std::getenv("TMPDIR");
  const std::filesystem::path base =
      temporary && temporary[0] == '/' ? std::filesystem::path(temporary) : "/tmp";
  return base / ("JX740_Updater-" + std::to_string(getuid()) + ".lock");
}

InstanceLock::~InstanceLock() {
  Release();
}

InstanceLock::Result InstanceLock::Acquire(const std::filesystem::path& path, std::string* error) {
  // flock locks belong to each open file, so a lock this object already held would make its own
  // new open report Busy; it is dropped first.
  Release();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "Cannot open the lock file " + path.string() + ": " + std::strerror(errno);
    return Result::Failed;
  }
  int result;
  // A call cut short by a signal is retried rather than reported as a failure.
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int reason = errno;
    close(fd);
    // Busy leaves `error` untouched.
    if (reason == EWOULDBLOCK) {
      return Result::Busy;
    }
    *error = "Cannot lock " + path.string() + ": " + std::strerror(reason);
    return Result::Failed;
  }
  m_fd = fd;
  return Result::Taken;
}

void InstanceLock::Release() {
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
}

}  // namespace jx
