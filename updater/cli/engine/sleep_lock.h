// The lock that keeps the machine from sleeping or shutting down while amplifiers are being
// updated, as the engine sees it: the program gives logind's (over D-Bus), a test a stand-in.
// Made, taken and released on one thread only (SleepLockKeeper's).
#pragma once

#include <string>

namespace jx::update {

class SleepLock {
 public:
  virtual ~SleepLock() = default;
  // Takes the lock unless it is held. True when it is held afterwards; false, with the reason
  // in *reason, when it cannot be had.
  virtual bool Take(std::string* reason) = 0;
  // Lets it go; nothing when it is not held.
  virtual void Release() = 0;
};

}  // namespace jx::update
