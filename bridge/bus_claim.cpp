#include "bus_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace jxbridge {

namespace {

// The claims of this process by the description they hold. A claim keeps its file open, so the
// inode number cannot be given to another file while its entry is there; a claim removes its
// entry as it goes.
struct Registry {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<BusClaim>> claims;
};

Registry& Claims() {
  // Never destroyed: handles still open when the process ends release their claims after
  // static objects may have gone.
  static Registry* registry = new Registry;
  return *registry;
}

std::string DescriptionName(const std::string& name) {
  return name + ".json";
}

}  // namespace

BusClaim::BusClaim(int fd, dev_t device, ino_t inode)
    : m_fd(fd), m_device(device), m_inode(inode) {}

BusClaim::~BusClaim() {
  Registry& registry = Claims();
  std::lock_guard lock(registry.mutex);
  registry.claims.erase(std::make_pair(m_device, m_inode));
  ::close(m_fd);
}

std::shared_ptr<BusClaim> BusClaim::Take(int dirFd, const std::string& name, SI_STATUS* status) {
  // Neither a symbolic link nor a FIFO planted in the description's place is followed or waited
  // on.
  const int fd = ::openat(dirFd, DescriptionName(name).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *status = SI_DEVICE_NOT_FOUND;
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    *status = SI_DEVICE_NOT_FOUND;
    return nullptr;
  }
  const auto key = std::make_pair(info.st_dev, info.st_ino);

  Registry& registry = Claims();
  for (;;) {
    std::unique_lock lock(registry.mutex);
    if (const auto entry = registry.claims.find(key); entry != registry.claims.end()) {
      if (std::shared_ptr<BusClaim> held = entry->second.lock()) {
        // A second lock from this process would be refused by the first: handles share it.
        ::close(fd);
        return held;
      }
      // Its last handle is letting go right now; the lock is free once that claim has gone.
      lock.unlock();
      std::this_thread::yield();
      continue;
    }
    int locked = 0;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      *status = SI_DEVICE_IO_FAILED;
      return nullptr;
    }
    std::shared_ptr<BusClaim> claim;
    try {
      claim = std::make_shared<BusClaim>(fd, info.st_dev, info.st_ino);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      *status = SI_SYSTEM_ERROR;
      return nullptr;
    }
    try {
      registry.claims.emplace(key, claim);
    } catch (const std::bad_alloc&) {
      // The claim takes the registry's lock as it goes.
      lock.unlock();
      *status = SI_SYSTEM_ERROR;
      return nullptr;
    }
    return claim;
  }
}

bool BusClaim::IsCurrent(int dirFd, const std::string& name) const {
  struct stat info {};
  return ::fstatat(dirFd, DescriptionName(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         info.st_dev == m_device && info.st_ino == m_inode;
}

}  // namespace jxbridge
