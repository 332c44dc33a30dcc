// The console following amplifiers plugged in and out, through the bridge's device monitor:
// opened when the window initialises, closed when the window goes. Each batch of events about
// bridge devices gives one scan (events of other devices are passed over without one); when
// the scan leaves nothing connected, the console connects again to the amplifier that was
// connected when it came back under its name (its old link reached nothing), else to the first
// amplifier listed, and refreshes its status. A monitor that cannot be opened leaves the console
// without this, and nothing else changes.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "console_replies.h"
#include "device_event_notifier.h"
#include "link.h"
#include "si_usbxp.h"

namespace korvane {

class HotPlug {
 public:
  // Opens the monitor: SI_OpenMonitor, unless told otherwise (null: no monitor).
  using MonitorOpener = std::function<SI_MONITOR*()>;

  HotPlug(jx::amplifier::Link& link, ConsoleReplies& replies, const MonitorOpener& openMonitor);
  ~HotPlug();
  HotPlug(const HotPlug&) = delete;
  HotPlug& operator=(const HotPlug&) = delete;

  bool IsWatching() const { return m_notifier != nullptr; }

  // What one batch of device events does: the monitor's batches come here, and a test's.
  // Shows the wait cursor while the scan and the connection block the window.
  void HandleEvents(const std::vector<SI_DEVICE_EVENT>& batch);

 private:
  jx::amplifier::Link& m_link;
  ConsoleReplies& m_replies;
  SI_MONITOR* m_monitor = nullptr;
  // Goes before the monitor, whose descriptor it watches.
  std::unique_ptr<jxui::DeviceEventNotifier> m_notifier;
};

}  // namespace korvane
