// Stands in for the console: counts the link's notices and models the console's event
// queue for refresh requests (a waiting refresh is removed before a new one is posted).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "event.h"
#include "link.h"
#include "link_listener.h"

namespace linktest {

class RecordingListener : public jx::amplifier::LinkListener {
 public:
  // The link whose last command CommandAcked reads, as the console's handler does.
  void Watch(jx::amplifier::Link* link) { m_link = link; }

  void LineReceived() override;
  void CommandAcked() override;
  void RefreshRequested() override;
  void AccessDenied(uint32_t count) override;

  int LineNotices() const { return m_lineNotices.load(); }
  // Raised on every line notice; a consumer resets it before draining the queue.
  jx::amplifier::Event& LineNoticeEvent() { return m_lineNoticeEvent; }

  // The last command as the handler saw it, the pending command (empty by then) and
  // whether the sender held the line lock, once per acknowledgement.
  struct Ack {
    std::string lastCommand;
    std::string pendingCommand;
    bool lineLockHeld = false;  // another thread could not take the line lock meanwhile
  };
  std::vector<Ack> Acks() const;

  // The counts of the access notices, in order.
  const std::vector<uint32_t>& AccessNotices() const { return m_accessNotices; }

  int RefreshRequests() const { return m_refreshRequests.load(); }
  // The refreshes waiting in the modelled queue; the console then handles them.
  int TakeWaitingRefreshes() { return m_waitingRefreshes.exchange(0); }

 private:
  jx::amplifier::Link* m_link = nullptr;
  std::atomic<int> m_lineNotices{0};
  jx::amplifier::Event m_lineNoticeEvent;
  mutable std::mutex m_ackMutex;
  std::vector<Ack> m_acks;
  std::atomic<int> m_refreshRequests{0};
  std::atomic<int> m_waitingRefreshes{0};
  std::vector<uint32_t> m_accessNotices;  // console's thread only
};

}  // namespace linktest
