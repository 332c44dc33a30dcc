// One updater per user at a time: two updaters must never drive one amplifier. The lock is
// an flock on a file in a folder only the user controls; the kernel drops it when the process
// ends, however it ends, so a crashed updater never blocks the next one.
//
// Anyone who could put a file of their own in the lock's place could keep the user's updaters
// from ever starting (a file the user may not open, or one they hold locked). So the folder
// must be the user's and closed to others, and the lock file a regular file of the user's,
// never reached through a link; anything else is refused with a text that names the file and
// says what to do.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace jx {

class InstanceLock {
 public:
  enum class Result { Taken, Busy, Failed };

  // $XDG_RUNTIME_DIR/JX740_Updater.lock when that is an absolute path to a folder of `user`
  // that others cannot write; else JX740_Updater-<user>/JX740_Updater.lock in the temporary
  // directory ($TMPDIR when absolute, else /tmp). A run as root that kept a user's environment
  // so never leaves a file of root's in the user's runtime folder.
  static std::filesystem::path DefaultPath(uid_t user = geteuid());

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Locks `path` for `user` (the effective user unless a test stands in for another) without
  // waiting. Its folder is made (mode 0700) when missing, and must belong to `user` and be
  // closed to writing by others (reached directly, or through a link of the user's or root's);
  // the file is made (mode 0600) when missing, and must be a regular file of `user`'s that is
  // no link. Busy when another open file holds the lock; Failed with a text for the user (which
  // file, what is wrong, what to do) when the place cannot be trusted or the file cannot be
  // opened or locked.
  Result Acquire(const std::filesystem::path& path, std::string* error, uid_t user = geteuid());
  // Drops the lock; the file stays, so that a waiting instance never locks a deleted one.
  void Release();
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

}  // namespace jx
