#include "device_menu.h"

#include <algorithm>

#include "console_ids.h"
#include "control_template.h"
#include "device_text.h"
#include "menu_item.h"
#include "wait_cursor.h"

namespace korvane {

using namespace jx::amplifier;

DeviceMenu::DeviceMenu(QMenu* connectMenu, Link& link, ConsoleReplies& replies)
    : QObject(connectMenu), m_link(link), m_replies(replies) {
  m_devices = connectMenu->addMenu(QStringLiteral("Connect to Device"));
  AddMenuItem(m_devices, QStringLiteral("Device List"), ids::kDeviceListFirst);
  m_disconnect = AddMenuItem(connectMenu, QStringLiteral("Disconnect"), ids::kDisconnect);
  connectMenu->addSeparator();
  m_rescan = AddMenuItem(connectMenu, QStringLiteral("Rescan Ports"), ids::kRescanPorts);

  connect(connectMenu, &QMenu::aboutToShow, this, &DeviceMenu::OnConnectMenuOpening);
  connect(m_devices, &QMenu::aboutToShow, this, &DeviceMenu::OnDevicesOpening);
  connect(m_disconnect, &QAction::triggered, this, &DeviceMenu::OnDisconnect);
  connect(m_rescan, &QAction::triggered, this, &DeviceMenu::OnRescan);
}

QString DeviceMenu::ItemText(const PortInfo& port, bool onlyOne) {
  // A model name is the amplifier's text: its ampersands are shown, not taken for shortcuts.
  const QString model = jxui::LiteralCaption(jxui::FromDeviceText(port.identity.modelName));
  return onlyOne
             ? QStringLiteral("%1 Device").arg(model)
             : QStringLiteral("%1 Device (%2)").arg(model, QString::number(port.deviceIndex + 1u));
}

void DeviceMenu::OnConnectMenuOpening() {
  RebuildList();
  m_disconnect->setEnabled(m_link.ConnectedPort() >= 0);
  m_rescan->setEnabled(true);
}

void DeviceMenu::OnDevicesOpening() {
  // A scan since the Connect menu opened (an amplifier plugged in or out meanwhile) would
  // otherwise leave the list showing amplifiers that are gone.
  if (!m_listMade || m_listScan != m_link.ScanCount()) {
    RebuildList();
  }
  UpdateItemStates();
}

void DeviceMenu::RebuildList() {
  m_devices->clear();
  m_listScan = m_link.ScanCount();
  m_listMade = true;
  const std::vector<PortInfo>& ports = m_link.Ports();
  if (ports.empty()) {
    AddMenuItem(m_devices, QStringLiteral("No USB devices found"), ids::kDeviceListFirst);
  }
  const int count = std::min(static_cast<int>(ports.size()), ids::kMaxDeviceItems);
  for (int i = 0; i < count; ++i) {
    const PortInfo& port = ports[static_cast<std::size_t>(i)];
    QAction* item =
        AddMenuItem(m_devices, ItemText(port, ports.size() == 1), ids::kDeviceListFirst + i);
    const Target target{m_listScan, i, std::string(Text(port.linkName))};
    connect(item, &QAction::triggered, this, [this, target] { Choose(target); });
  }
  UpdateItemStates();
}

void DeviceMenu::UpdateItemStates() {
  // The list is as fresh as the last scan here, so an item's index is its port's.
  const bool any = m_link.PortCount() > 0;
  const int connected = m_link.ConnectedPort();
  const QList<QAction*> items = m_devices->actions();
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    QAction* item = items[i];
    const bool ticked = any && i == connected;
    item->setEnabled(any);
    // Only the ticked item is checkable, so that the others show no empty box beside them.
    item->setCheckable(ticked);
    item->setChecked(ticked);
  }
}

int DeviceMenu::Resolve(const Target& target) const {
  const std::vector<PortInfo>& ports = m_link.Ports();
  if (target.scan == m_link.ScanCount()) {
    return target.index >= 0 && target.index < static_cast<int>(ports.size()) ? target.index : -1;
  }
  // The list was made again since: the same amplifier is the one with the same link name (an
  // empty one names nothing for certain).
  if (target.linkName.empty()) {
    return -1;
  }
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].kind == PortInfo::kUsbDevice && Text(ports[i].linkName) == target.linkName) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void DeviceMenu::Choose(const Target& target) {
  const int index = Resolve(target);
  if (index < 0) {
    return;
  }
  jxui::WaitCursor wait;
  m_replies.ConnectPort(index);
}

void DeviceMenu::OnDisconnect() {
  if (m_link.ConnectedPort() >= 0) {
    m_link.ClosePort();
  }
}

void DeviceMenu::OnRescan() {
  jxui::WaitCursor wait;
  m_link.ScanPorts();
}

}  // namespace korvane
