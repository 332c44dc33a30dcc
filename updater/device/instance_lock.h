// One updater per user at a time: two updaters must never drive one amplifier. The lock is
// an flock on a file in the runtime directory; the kernel drops it when the process ends,
// however it ends, so a crashed updater never blocks the next one.
#pragma once

#include <filesystem>
#include <string>

namespace jx {

class InstanceLock {
 public:
  enum class Result { Taken, Busy, Failed };

  // $XDG_RUNTIME_DIR/JX740_Updater.lock when that is an absolute path; else a name with
  // the user id in the temporary directory ($TMPDIR when absolute, else /tmp), which other
  // users share.
  static std::filesystem::path DefaultPath();

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Opens (creating, mode 0600, never through a symbolic link) and locks `path` without
  // waiting. Busy when another open file holds the lock; Failed with the reason when the
  // file cannot be opened or locked.
  Result Acquire(const std::filesystem::path& path, std::string* error);
  // Drops the lock; the file stays, so that a waiting instance never locks a deleted one.
  void Release();
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

}  // namespace jx
