#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace jx {
namespace {

namespace fs = std::filesystem;

constexpr char kLockName[] = "JX740_Updater.lock";

bool ClosedToOthers(const struct stat& info) {
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string SystemError(const std::string& what, const fs::path& path, int code) {
  return what + " " + path.string() + ": " + std::strerror(code);
}

std::string OtherUser(uid_t owner) {
  return "it belongs to another user (uid " + std::to_string(owner) + ")";
}

// A folder the user cannot fix: in the shared temporary folder only its owner may remove it.
constexpr char kUseAnotherFolder[] =
    ". Have it removed (by its owner or an administrator), or set TMPDIR to a folder of your "
    "own, and start the updater again.";

// Opens the lock's folder, making it when missing, and checks it as the device bus folder is
// checked: a folder someone else owns or may write in could hold their lock file before ours.
// -1 with the text for the user in *error.
int OpenFolder(const fs::path& folder, uid_t user, std::string* error) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = SystemError("Cannot make the lock folder", folder, errno);
    return -1;
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == ENOTDIR ? "Cannot use the lock folder " + folder.string() +
                                    ": it is not a folder" + kUseAnotherFolder
                              : SystemError("Cannot open the lock folder", folder, errno);
    return -1;
  }
  std::string problem;
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) != 0) {
    problem = std::strerror(errno);
  } else if (opened.st_uid != user) {
    problem = OtherUser(opened.st_uid) + kUseAnotherFolder;
  } else if (!ClosedToOthers(opened)) {
    problem = "other users may write in it. Make it private (chmod 700 " + folder.string() +
              ") and start the updater again.";
  } else if (lstat(folder.c_str(), &named) != 0) {
    problem = std::strerror(errno);
  } else if (S_ISLNK(named.st_mode) && named.st_uid != user && named.st_uid != 0) {
    // A link's owner could point it anywhere at any moment.
    problem = "it is a symbolic link of another user's (uid " + std::to_string(named.st_uid) + ")" +
              kUseAnotherFolder;
  } else if (stat(folder.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
             named.st_ino != opened.st_ino) {
    problem = "it changed while it was looked at. Start the updater again.";
  }
  if (!problem.empty()) {
    close(fd);
    *error = "Cannot use the lock folder " + folder.string() + ": " + problem;
    return -1;
  }
  return fd;
}

// Why the entry in the lock file's place cannot be the user's lock; empty when it can.
std::string Unfit(const struct stat& info, uid_t user) {
  if (S_ISLNK(info.st_mode)) {
    return "it is a symbolic link";
  }
  if (!S_ISREG(info.st_mode)) {
    return "it is not a regular file";
  }
  if (info.st_uid != user) {
    return OtherUser(info.st_uid);
  }
  return {};
}

std::string Refusal(const fs::path& path, const std::string& problem) {
  return "The lock file " + path.string() + " is not the updater's own: " + problem +
         ". Remove it and start the updater again.";
}

// Opens (creating) the lock file in the checked folder without following a link and without
// waiting on a FIFO; -1 with the text for the user in *error.
int OpenLockFile(int folder, const fs::path& path, uid_t user, std::string* error) {
  const std::string name = path.filename().string();
  struct stat info {};
  // Looked at before opening: a file of another's may not be open to us at all (its mode
  // says so), and a device is better never opened.
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (const std::string problem = Unfit(info, user); !problem.empty()) {
      *error = Refusal(path, problem);
      return -1;
    }
  }
  const int fd =
      openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errno == ELOOP ? Refusal(path, "it is a symbolic link")
                            : SystemError("Cannot open the lock file", path, errno);
    return -1;
  }
  // Looked at again as opened: the name may have been replaced in between.
  std::string problem = fstat(fd, &info) != 0 ? std::strerror(errno) : Unfit(info, user);
  if (problem.empty() && (info.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
    // A lock file others may open is one they may lock.
    problem = std::string("its mode cannot be made 0600: ") + std::strerror(errno);
  }
  if (!problem.empty()) {
    close(fd);
    *error = Refusal(path, problem);
    return -1;
  }
  return fd;
}

}  // namespace

fs::path InstanceLock::DefaultPath(uid_t user) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (runtime && runtime[0] == '/' && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
      info.st_uid == user && ClosedToOthers(info)) {
    return fs::path(runtime) / kLockName;
  }
  const char* temporary = std::getenv("TMPDIR");
  const fs::path base = temporary && temporary[0] == '/' ? fs::path(temporary) : "/tmp";
  return base / ("JX740_Updater-" + std::to_string(user)) / kLockName;
}

InstanceLock::~InstanceLock() {
  Release();
}

InstanceLock::Result InstanceLock::Acquire(const fs::path& path, std::string* error, uid_t user) {
  Release();
  if (!path.has_filename()) {
    *error = "Cannot open the lock file " + path.string() + ": it names a folder";
    return Result::Failed;
  }
  const fs::path folderPath = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int folder = OpenFolder(folderPath, user, error);
  if (folder < 0) {
    return Result::Failed;
  }
  const int fd = OpenLockFile(folder, path, user, error);
  close(folder);
  if (fd < 0) {
    return Result::Failed;
  }
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int reason = errno;
    close(fd);
    if (reason == EWOULDBLOCK) {
      return Result::Busy;
    }
    *error = SystemError("Cannot lock", path, reason);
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
