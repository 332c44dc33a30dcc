/*
 * Turns a readable descriptor into batched handler calls. ReadAll drains the reader into
 * m_waiting. HandOver empties it batch by batch, then calls the after-hook, repeating while events
 * keep coming. One busy flag, shared with RunHandler, keeps handlers from nesting.
 */
#include "device_event_notifier.h"

#include <cstring>

namespace jxui {

DeviceEventNotifier::DeviceEventNotifier(int descriptor, Reader read, Handler handle,
                                         QObject* parent)
    : DeviceEventNotifier(std::move(read), std::move(handle), parent) {
  Watch(descriptor);
}

DeviceEventNotifier::DeviceEventNotifier(Reader read, Handler handle, QObject* parent)
    : QObject(parent), m_read(std::move(read)), m_handle(std::move(handle)) {}

void DeviceEventNotifier::Watch(int descriptor) {
  m_notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  connect(m_notifier.get(), &QSocketNotifier::activated, this, &DeviceEventNotifier::ReadAll);
}

void DeviceEventNotifier::StopWatching() {
  m_notifier.reset();
}

void DeviceEventNotifier::ReadAll() {
  // Read even while the handler runs: a descriptor left readable would wake an event loop
  // spun inside the handler again and again.
  SI_DEVICE_EVENT events[32];
  // Caps one call at about kMaxBatch events beyond those already queued, so a flooding monitor
  // cannot keep the thread in this loop.
  const std::size_t limit = m_waiting.size() + kMaxBatch;
  while (m_notifier && m_waiting.size() < limit) {
    const int count = m_read(events, 32);
    // Zero or a negative count means nothing more is waiting now.
    if (count <= 0) {
      break;
    }
    m_waiting.insert(m_waiting.end(), events, events + count);
  }
  // A running handler will hand these over itself when it returns.
  if (m_handling) {
    return;
  }
  HandOver({});
}

bool DeviceEventNotifier::RunHandler(const std::function<void()>& work) {
  if (m_handling) {
    return false;
  }
  HandOver(work);
  return true;
}

void DeviceEventNotifier::HandOver(const std::function<void()>& work) {
  m_handling = true;
  if (work) {
    work();
  }
  do {
    while (!m_waiting.empty()) {
      // Moving the queue out lets the handler trigger reads that append to a fresh queue; clear
      // makes the moved-from vector surely empty.
      const std::vector<SI_DEVICE_EVENT> batch = std::move(m_waiting);
      m_waiting.clear();
      m_handle(batch);
    }
    if (m_after) {
      m_after();
    }
  } while (!m_waiting.empty());
  m_handling = false;
}

bool IsBridgeEvent(const SI_DEVICE_EVENT& event) {
  // Compares at most the field's size, so a class name that fills the field without a terminator
  // is still read within bounds.
  return std::strncmp(event.interfaceClass, SI_BRIDGE_INTERFACE_CLASS,
                      sizeof event.interfaceClass) == 0;
}

}  // namespace jxui
