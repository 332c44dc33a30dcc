// Follows the bridge's device monitor on the window's thread. When the monitor's descriptor
// polls readable, every event waiting is read (until the reader gives none) and handed over as
// one batch: a burst of arrivals and removals costs the window one reaction, never one per
// event. Events that come while the handler blocks the window are read, all together, once it
// returns; those read while it spins an event loop of its own wait for it and follow it.
// A window may run handlers of its own through it (a button, a timer): events read while such
// a handler runs wait for it in the same way, and are handed over after it, in order.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <vector>

#include "si_usbxp.h"

namespace jxui {

class DeviceEventNotifier : public QObject {
  Q_OBJECT

 public:
  // Takes up to `maxEvents` waiting events without waiting; returns how many (0: none).
  using Reader = std::function<int(SI_DEVICE_EVENT* events, int maxEvents)>;
  using Handler = std::function<void(const std::vector<SI_DEVICE_EVENT>& batch)>;

  // Events read in one go at most: as many as the monitor keeps for a reader.
  static constexpr std::size_t kMaxBatch = 4096;

  // Watches `descriptor` (>= 0) at once; it must stay valid for the life of this object or
  // until StopWatching.
  DeviceEventNotifier(int descriptor, Reader read, Handler handle, QObject* parent = nullptr);
  // Watches nothing until Watch: handlers can run before the monitor is open.
  DeviceEventNotifier(Reader read, Handler handle, QObject* parent = nullptr);

  // Starts watching `descriptor` (>= 0), which must stay valid until StopWatching or the end
  // of this object.
  void Watch(int descriptor);
  // Nothing is polled or read from now on: the descriptor may be closed after this.
  void StopWatching();
  bool IsWatching() const { return m_notifier != nullptr; }

  // Runs after each round of batches handed over, also when none came, while events read
  // meanwhile still wait; the hand-over goes on until a round ends with none waiting.
  void SetAfterEvents(std::function<void()> after) { m_after = std::move(after); }

  // Reads the waiting events and hands them over as one batch; while a handler runs, only
  // reads them, and the handler's return hands them over.
  void ReadAll();
  // Runs `work` as a handler, then hands over the events read meanwhile. While another
  // handler runs, does nothing and returns false: `work` is not run.
  bool RunHandler(const std::function<void()>& work);
  bool Handling() const { return m_handling; }
  // Events read and not handed over yet.
  std::size_t Waiting() const { return m_waiting.size(); }

 private:
  void HandOver(const std::function<void()>& work);

  std::unique_ptr<QSocketNotifier> m_notifier;
  Reader m_read;
  Handler m_handle;
  std::function<void()> m_after;
  std::vector<SI_DEVICE_EVENT> m_waiting;
  bool m_handling = false;
};

// Whether the event is about a USB bridge device (and not another kind of device).
bool IsBridgeEvent(const SI_DEVICE_EVENT& event);

}  // namespace jxui
