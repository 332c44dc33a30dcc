/*
 * Turns the bridge's device monitor into port scans. The constructor opens the monitor and, when
 * it has a descriptor, builds a notifier that reads its events and passes each batch to
 * HandleEvents. The destructor drops that notifier before closing the monitor it reads.
 */
#include "hot_plug.h"

#include <algorithm>

#include "wait_cursor.h"

namespace korvane {

using namespace jx::amplifier;

HotPlug::HotPlug(Link& link, ConsoleReplies& replies, const MonitorOpener& openMonitor)
    : m_link(link), m_replies(replies) {
  m_monitor = openMonitor ? openMonitor() : nullptr;
  const int descriptor = SI_MonitorDescriptor(m_monitor);
  // A negative descriptor leaves the notifier unmade, so IsWatching reports false and only a
  // test's batches reach HandleEvents.
  if (descriptor < 0) {
    return;
  }
  m_notifier = std::make_unique<jxui::DeviceEventNotifier>(
      descriptor,
      [this](SI_DEVICE_EVENT* events, int maxEvents) {
        return SI_ReadMonitorEvents(m_monitor, events, maxEvents);
      },
      [this](const std::vector<SI_DEVICE_EVENT>& batch) { HandleEvents(batch); });
}

HotPlug::~HotPlug() {
  m_notifier.reset();
  if (m_monitor != nullptr) {
    SI_CloseMonitor(m_monitor);
  }
}

void HotPlug::HandleEvents(const std::vector<SI_DEVICE_EVENT>& batch) {
  if (std::none_of(batch.begin(), batch.end(), jxui::IsBridgeEvent)) {
    return;
  }
  {
    jxui::WaitCursor wait;
    m_link.ScanPorts();
    // Still connected after the scan: nothing is reconnected and no status refresh is requested.
    if (m_link.ConnectedPort() >= 0) {
      return;
    }
    // The amplifier that was connected and came back under its name is the operator's
    // choice still; otherwise the first one listed.
    if (m_link.ReturnedPort() >= 0) {
      m_replies.ConnectPort(m_link.ReturnedPort());
    } else if (m_link.PortCount() > 0) {
      m_replies.ConnectPort(0);
    }
  }
  m_replies.RequestStatusRefresh();
}

}  // namespace korvane
