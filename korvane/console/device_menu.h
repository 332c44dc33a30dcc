// The console's Connect menu: "Connect to Device" with one item per amplifier of the port
// list, rebuilt each time the menu opens; "Disconnect"; "Rescan Ports", which only rescans.
// The menu may stay open while a scan rebuilds the port list (an amplifier plugged in or out),
// so an item names its amplifier by link name and finds it again when it is chosen: an item
// whose amplifier has gone leaves the connection as it is.
#pragma once

#include <QMenu>
#include <QObject>
#include <cstdint>
#include <string>

#include "console_replies.h"
#include "link.h"

namespace korvane {

class DeviceMenu : public QObject {
  Q_OBJECT

 public:
  // Fills `connectMenu` (empty) with its items; the device list holds the placeholder
  // "Device List" until the menu first opens.
  DeviceMenu(QMenu* connectMenu, jx::amplifier::Link& link, ConsoleReplies& replies);

  QMenu* DeviceList() const { return m_devices; }
  QAction* Disconnect() const { return m_disconnect; }
  QAction* Rescan() const { return m_rescan; }

  // A device item's text: "<model> Device" when it is the only amplifier listed, otherwise
  // "<model> Device (<the bridge's device number, from 1>)".
  static QString ItemText(const jx::amplifier::PortInfo& port, bool onlyOne);

 private:
  // Which amplifier an item stands for: the port at `index` of the list made by scan number
  // `scan`, whose link name is `linkName`.
  struct Target {
    std::uint64_t scan = 0;
    int index = -1;
    std::string linkName;
  };

  void OnConnectMenuOpening();
  void OnDevicesOpening();
  void RebuildList();
  void UpdateItemStates();
  // The target's index in today's port list, or -1 when its amplifier is no longer listed.
  int Resolve(const Target& target) const;
  void Choose(const Target& target);
  void OnDisconnect();
  void OnRescan();

  jx::amplifier::Link& m_link;
  ConsoleReplies& m_replies;
  QMenu* m_devices = nullptr;
  QAction* m_disconnect = nullptr;
  QAction* m_rescan = nullptr;
  // The scan the device items were made from; none before the first opening.
  std::uint64_t m_listScan = 0;
  bool m_listMade = false;
};

}  // namespace korvane
