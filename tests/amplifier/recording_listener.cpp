#include "recording_listener.h"

#include <thread>

namespace linktest {

void RecordingListener::LineReceived() {
  m_lineNotices.fetch_add(1);
  m_lineNoticeEvent.Set();
}

void RecordingListener::CommandAcked() {
  Ack ack;
  if (m_link != nullptr) {
    // Re-enters the line lock that SendCommand holds, as the console's handler does.
    std::lock_guard lock(m_link->LineLock());
    ack.lastCommand = m_link->LastCommand();
    ack.pendingCommand = m_link->PendingCommand();
    std::thread other([&] {
      std::recursive_mutex& lineLock = m_link->LineLock();
      ack.lineLockHeld = !lineLock.try_lock();
      if (!ack.lineLockHeld) {
        lineLock.unlock();
      }
    });
    other.join();
  }
  std::lock_guard lock(m_ackMutex);
  m_acks.push_back(ack);
}

void RecordingListener::RefreshRequested() {
  m_refreshRequests.fetch_add(1);
  // Remove the waiting one (if any), then post: at most one is ever waiting.
  m_waitingRefreshes.store(1);
}

void RecordingListener::AccessDenied(uint32_t count) {
  m_accessNotices.push_back(count);
}

std::vector<RecordingListener::Ack> RecordingListener::Acks() const {
  std::lock_guard lock(m_ackMutex);
  return m_acks;
}

}  // namespace linktest
