/*
 * The keeper follows update events on the caller's thread and turns them into a wish for the lock.
 * The lock itself is made, taken and released on the keeper's own thread. Follow keeps the set of
 * links under way, and Want publishes each change under the mutex and counts every rise from not
 * wanted to wanted. Run waits on the condition variable and acts on these changes until the
 * destructor sets m_ending.
 */
#include "sleep_lock_keeper.h"

#include <utility>

namespace jx::update {

// m_thread is declared last, so m_make, m_failed and the state under the mutex are already set
// when Run starts.
SleepLockKeeper::SleepLockKeeper(std::function<std::unique_ptr<SleepLock>()> make,
                                 std::function<void(const std::string&)> failed)
    : m_make(std::move(make)), m_failed(std::move(failed)), m_thread([this] { Run(); }) {}

SleepLockKeeper::~SleepLockKeeper() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_ending = true;
  }
  m_changed.notify_one();
  m_thread.join();
}

// Found counts only in the bootloader; final phases end the wish, and the last return covers
// values outside the enumerators.
bool SleepLockKeeper::UnderWay(const UpdateEvent& event) {
  switch (event.phase) {
    case Phase::Found:
      // One found waiting in its bootloader is programmed at once.
      return event.mode == "bootloader";
    case Phase::Switching:
    case Phase::AwaitingBootloader:
    case Phase::Identifying:
    case Phase::Programming:
    case Phase::Sealing:
    case Phase::AwaitingReturn:
    case Phase::Left:
    case Phase::Confirming:
      return true;
    case Phase::UpToDate:
    case Phase::Updated:
    case Phase::Refused:
    case Phase::Failed:
      return false;
  }
  return false;
}

// The lock is wanted while any link is under way: with A Programming and B just Updated, the set
// is {A} and the lock stays wanted.
void SleepLockKeeper::Follow(const UpdateEvent& event) {
  if (UnderWay(event))
    m_underWay.insert(event.link);
  else
    m_underWay.erase(event.link);
  Want(!m_underWay.empty());
}

// Returning when nothing changes keeps a stream of events from waking the keeper's thread for each
// one.
void SleepLockKeeper::Want(bool wanted) {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (wanted == m_wanted)
      return;
    m_wanted = wanted;
    if (wanted)
      ++m_wants;
  }
  m_changed.notify_one();
}

void SleepLockKeeper::Run() {
  std::unique_ptr<SleepLock> lock;
  bool held = false;
  bool told = false;
  std::uint64_t tried = 0;  // the last want a take was tried for
  std::unique_lock<std::mutex> guard(m_mutex);
  while (true) {
    // A take that failed is not retried until the lock becomes wanted anew, since `tried` then
    // equals m_wants.
    m_changed.wait(guard, [&] {
      return m_ending || (m_wanted && !held && tried != m_wants) || (!m_wanted && held);
    });
    if (m_ending)
      break;
    if (m_wanted) {
      tried = m_wants;
      // make and Take may be slow; unlocking keeps Want, and so the amplifiers' threads, from
      // waiting on them.
      guard.unlock();
      if (!lock)
        lock = m_make();
      std::string reason;
      held = lock != nullptr && lock->Take(&reason);
      // `told` lives for the whole of Run, so a failure is reported at most once per keeper.
      if (!held && !told) {
        told = true;
        if (m_failed)
          m_failed(lock != nullptr ? reason : "there is no lock to take");
      }
      guard.lock();
    } else {
      guard.unlock();
      lock->Release();
      held = false;
      guard.lock();
    }
  }
  guard.unlock();
  // Made on this thread, so let go and ended here too.
  if (held)
    lock->Release();
  lock.reset();
}

}  // namespace jx::update
