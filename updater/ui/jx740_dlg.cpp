#include "jx740_dlg.h"

#include <QApplication>
#include <QShowEvent>
#include <chrono>
#include <cstring>
#include <thread>

#include "update_status.h"
#include "updater_ids.h"

namespace jx {

namespace {

using jxui::ControlKind;
using jxui::ControlTemplate;

const ControlTemplate kWindow[] = {
    {ids::kUpdate, ControlKind::PushButton, "&Update", 60, 130, 38, 12,
     jxui::kDefaultButton | jxui::kDisabled, "Update"},
    {ids::kClose, ControlKind::PushButton, "&Close", 104, 130, 38, 12, 0, "Close"},
    {ids::kProgress, ControlKind::Progress, "", 4, 136, 141, 8, jxui::kHidden, "Progress"},
};

constexpr int kWindowWidth = 150;
constexpr int kWindowHeight = 148;
constexpr int kStripTop = 130;  // the button strip's top, in dialog units
constexpr int kStripGap = 4;    // between the sheet and the strip

}  // namespace

CJX740Dlg::CJX740Dlg(DeviceAccess& device, DeviceWatch watch, std::filesystem::path builtInFirmware,
                     UpdaterSettings settings, QWidget* parent)
    : QDialog(parent),
      m_device(device),
      m_watch(std::move(watch)),
      m_builtInFirmware(std::move(builtInFirmware)),
      m_settings(std::move(settings)) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setObjectName(QStringLiteral("102"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowIcon(QApplication::windowIcon());

  m_sheet = new CJX740PropSheet(this);
  m_sheet->move(0, 0);

  // The window grows to hold the sheet and the button strip below it.
  const jxui::DialogUnits units(font());
  const int shift = std::max(0, m_sheet->height() + units.Y(kStripGap) - units.Y(kStripTop));
  m_controls = std::make_unique<jxui::TemplateControls>(this, kWindow, units, QPoint(0, shift));
  const int width = std::max(units.X(kWindowWidth), m_sheet->width());
  setFixedSize(width, units.Y(kWindowHeight) + shift);

  connect(CloseButton(), &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
}

CJX740Dlg::~CJX740Dlg() {
  // The notifier goes with the window; the watching itself ends with the program.
  delete m_monitorNotifier.data();
}

std::filesystem::path CJX740Dlg::FirmwarePath() const {
  return m_settings.FirmwareFile.empty() ? m_builtInFirmware
                                         : std::filesystem::path(m_settings.FirmwareFile);
}

void CJX740Dlg::SetTopmost(bool topmost) {
  // Changing the flag shows the window again, which would activate it and refresh once more:
  // only when it differs.
  if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == topmost) {
    return;
  }
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
  if (visible) {
    show();
  }
}

void CJX740Dlg::RefreshStatus(bool /*quiet*/, bool /*noAutoStart*/) {
  CJX740PropPageUpdate& page = FirmwarePage();
  page.SetUpToDate(false);
  SetTopmost(!m_settings.Modeless);

  const std::filesystem::path path = FirmwarePath();
  if (path != m_firmware.loadedPath) {
    const bool read = ReadFirmwareImage(path, m_firmware);
    m_firmware.loadedPath = read ? path : std::filesystem::path();
  }

  const UpdateStatus shown =
      ComputeUpdateStatus(m_device.IsOpen(), m_device.State(), m_device.Identity(),
                          m_firmware.fwVersion, m_settings.ReUpdate);
  page.Show(shown);
  UpdateButton()->setEnabled(shown.updateEnabled);
  // The amplifier gets a moment between refreshes, as it always had.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void CJX740Dlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!m_placed) {
    m_placed = true;
    FirstPlacement();
  }
}

void CJX740Dlg::FirstPlacement() {
  RunHandler([this] {
    m_device.DiscoverDevice();
    WatchDevices();
    RefreshStatus(false, false);
  });
}

void CJX740Dlg::WatchDevices() {
  if (m_watch.open) {
    // The notifier must go before the descriptor it watches: if the watching ends while the
    // window still lives, the notifier goes first.
    auto* notifier = new QSocketNotifier(QSocketNotifier::Read, this);
    m_monitorNotifier = notifier;
    const int descriptor =
        m_watch.open([guard = QPointer<QSocketNotifier>(notifier)] { delete guard.data(); });
    if (descriptor >= 0) {
      notifier->setSocket(descriptor);
      notifier->setEnabled(true);
      connect(notifier, &QSocketNotifier::activated, this, [this] { OnMonitorReadable(); });
    } else {
      delete notifier;
    }
  }
}

bool CJX740Dlg::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && m_placed && !m_device.IsOpen()) {
    RunHandler([this] {
      m_device.DiscoverDevice();
      RefreshStatus(false, false);
    });
  }
  return QDialog::event(event);
}

void CJX740Dlg::OnMonitorReadable() {
  SI_DEVICE_EVENT events[16];
  for (;;) {
    const int count = m_watch.read ? m_watch.read(events, 16) : 0;
    if (count <= 0) {
      break;
    }
    m_deviceEvents.insert(m_deviceEvents.end(), events, events + count);
  }
  RunHandler({});
}

void CJX740Dlg::RunHandler(const std::function<void()>& handler) {
  // Never entered twice: events that come while a handler runs wait for it.
  if (m_handling) {
    return;
  }
  m_handling = true;
  if (handler) {
    handler();
  }
  while (!m_deviceEvents.empty()) {
    const SI_DEVICE_EVENT event = m_deviceEvents.front();
    m_deviceEvents.pop_front();
    HandleDeviceEvent(event);
    ++m_handledDeviceEvents;
  }
  m_handling = false;
}

void CJX740Dlg::HandleDeviceEvent(const SI_DEVICE_EVENT& event) {
  if (std::strncmp(event.interfaceClass, SI_BRIDGE_INTERFACE_CLASS, sizeof event.interfaceClass) !=
      0) {
    return;  // another kind of device
  }
  if (event.arrived != 0) {
    if (m_device.IsOpen()) {
      return;
    }
    m_device.DiscoverDevice();
  } else {
    if (!m_device.IsOpen()) {
      return;
    }
    // Any removal closes the open amplifier: one sent away is awaited back.
    const DeviceState state = m_device.State();
    const bool awaited = state == DeviceState::BootMode || state == DeviceState::AwaitReturn;
    m_device.CloseDevice(
        static_cast<int>(awaited ? DeviceState::AwaitReturn : DeviceState::NoDevice));
  }
  RefreshStatus(false, false);
}

}  // namespace jx
