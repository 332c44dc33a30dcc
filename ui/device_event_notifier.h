// Follows the bridge's device monitor on the window's thread. When the monitor's descriptor
// polls readable, every event waiting is read (until the reader gives none) and handed over as
// one batch: a burst of arrivals and removals costs the window one reaction, never one per
// event. Events that come while the handler blocks the window are read, all together, once it
// returns; those read while it spins an event loop of its own wait for it and follow it.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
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

  // `descriptor` (>= 0) must stay valid for the life of this object.
  DeviceEventNotifier(int descriptor, Reader read, Handler handle, QObject* parent = nullptr);

  // Reads the waiting events and hands them over as one batch; while the handler runs, only
  // reads them, and the handler's return hands them over.
  void ReadAll();

 private:
  QSocketNotifier m_notifier;
  Reader m_read;
  Handler m_handle;
  std::vector<SI_DEVICE_EVENT> m_waiting;
  bool m_handling = false;
};

// Whether the event is about a USB bridge device (and not another kind of device).
bool IsBridgeEvent(const SI_DEVICE_EVENT& event);

}  // namespace jxui
