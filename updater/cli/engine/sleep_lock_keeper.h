// Holds the sleep lock while any amplifier is under way (switched, programmed, or awaited in
// its bootloader or on its way back), and lets it go as soon as none is: an amplifier cut off
// mid-update by a suspending laptop stays in its bootloader, but a run that only watches for
// amplifiers to be plugged in (--wait) must not keep the machine awake for minutes.
//
// The lock is made, taken and released on a thread of the keeper's own: logind's is for the
// thread that made it and may take a while to answer, and the amplifiers' threads that report
// their phases must never wait for it. A lock that cannot be had is tried again the next time
// an amplifier gets under way after none was, and reported once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "sleep_lock.h"
#include "update_event.h"

namespace jx::update {

class SleepLockKeeper {
 public:
  // `make` makes the lock, on the keeper's thread, when it is first wanted. `failed` is called
  // on that thread, once, with the reason the lock could not be had the first time it could
  // not.
  SleepLockKeeper(std::function<std::unique_ptr<SleepLock>()> make,
                  std::function<void(const std::string&)> failed);
  // Lets the lock go and ends the thread, after the take under way if one is.
  ~SleepLockKeeper();
  SleepLockKeeper(const SleepLockKeeper&) = delete;
  SleepLockKeeper& operator=(const SleepLockKeeper&) = delete;

  // Notes the amplifier's phase, and wants the lock while any amplifier is under way. Called
  // as UpdateListener is, one call at a time; returns at once.
  void Follow(const UpdateEvent& event);

  // Whether an amplifier is under way after the events followed so far, so that the lock is
  // wanted. For Follow's caller.
  bool AnyUnderWay() const { return !m_underWay.empty(); }

  // Whether an amplifier whose last event is `event` is under way.
  static bool UnderWay(const UpdateEvent& event);

 private:
  void Want(bool wanted);
  void Run();

  std::function<std::unique_ptr<SleepLock>()> m_make;
  std::function<void(const std::string&)> m_failed;
  std::set<std::string> m_underWay;  // links; only Follow's caller touches it

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_wanted = false;
  // Counts the times the lock became wanted after it was not: each is one try to take it.
  std::uint64_t m_wants = 0;
  bool m_ending = false;
  std::thread m_thread;  // last: started once everything it reads is set
};

}  // namespace jx::update
