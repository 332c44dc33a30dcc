#include "jx740_dlg.h"

#include <QApplication>
#include <QShowEvent>
#include <QWindow>
#include <chrono>
#include <cstring>
#include <thread>

#include "access_notice.h"
#include "after_update.h"
#include "bootloader_step.h"
#include "message_box.h"
#include "success_sound.h"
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

constexpr std::chrono::milliseconds kRefreshPause{100};
constexpr const char* kWindowMessageCaption = "JX740 Updater";

}  // namespace

CJX740Dlg::CJX740Dlg(DeviceAccess& device, DeviceWatch watch, std::filesystem::path builtInFirmware,
                     SettingsStoreFactory openStore, QWidget* parent)
    : QDialog(parent),
      m_device(device),
      m_watch(std::move(watch)),
      m_builtInFirmware(std::move(builtInFirmware)),
      m_bootloader(device.Bridge(), m_messages) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setObjectName(QStringLiteral("102"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowIcon(QApplication::windowIcon());

  m_sheet = new CJX740PropSheet(this, std::move(openStore));
  m_sheet->move(0, 0);

  // The window grows to hold the sheet and the button strip below it.
  const jxui::DialogUnits units(font());
  const int shift = std::max(0, m_sheet->height() + units.Y(kStripGap) - units.Y(kStripTop));
  m_controls = std::make_unique<jxui::TemplateControls>(this, kWindow, units, QPoint(0, shift));
  const int width = std::max(units.X(kWindowWidth), m_sheet->width());
  setFixedSize(width, units.Y(kWindowHeight) + shift);

  m_progress = std::make_unique<WindowProgress>(Progress());
  m_keys = new HiddenKeySequence(this, m_sheet, [this] { m_sheet->ToggleServicePages(); });

  connect(CloseButton(), &QPushButton::clicked, this, [this] {
    if (ConfirmClose()) {
      done(QDialog::Accepted);
    }
  });
  connect(UpdateButton(), &QPushButton::clicked, this,
          [this] { RunHandler([this] { OnUpdateButton(); }); });
}

CJX740Dlg::~CJX740Dlg() {
  // The notifier goes with the window; the watching itself ends with the program.
  delete m_monitorNotifier.data();
}

std::filesystem::path CJX740Dlg::FirmwarePath() const {
  const UpdaterSettings& settings = Settings();
  return settings.FirmwareFile.empty() ? m_builtInFirmware
                                       : std::filesystem::path(settings.FirmwareFile);
}

void CJX740Dlg::SetTopmost(bool topmost) {
  if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == topmost) {
    return;
  }
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, topmost);
  QWindow* native = windowHandle();
  if (native == nullptr || !isVisible()) {
    setWindowFlags(flags);
    return;
  }
  // A shown window is told directly: changing the widget's flags would hide it, which ends
  // the modal loop the program runs it in (the Settings page changes this while it runs).
  overrideWindowFlags(flags);
  native->setFlags(flags);
}

void CJX740Dlg::LoadFirmware() {
  const std::filesystem::path path = FirmwarePath();
  if (path != m_firmware.loadedPath) {
    FirmwareFault fault;
    const bool read = ReadFirmwareImage(path, m_firmware, &fault);
    m_firmware.loadedPath = read ? path : std::filesystem::path();
    if (read) {
      fault = UpdateProblem(m_firmware);
    }
    m_firmwareProblem = fault.Empty() ? std::string() : fault.Describe(path.filename().string());
    m_refused.clear();
  }
}

void CJX740Dlg::RefreshAfterSettingsChange(bool quiet) {
  RunHandler([this, quiet] { RefreshStatus(quiet, true); });
}

std::string CJX740Dlg::RunScript(std::string_view script, std::size_t replySize) {
  std::string reply;
  RunHandler([&] {
    if (m_device.IsOpen()) {
      reply = m_device.RunScript(script, replySize);
    }
  });
  return reply;
}

void CJX740Dlg::RefreshStatus(bool quiet, bool noAutoStart) {
  m_lastRefresh = {quiet, noAutoStart};
  ++m_refreshCount;
  const UpdaterSettings& settings = Settings();
  CJX740PropPageUpdate& page = FirmwarePage();
  page.SetUpToDate(false);
  SetTopmost(!settings.Modeless);
  m_messages.SetModeless(settings.BulkUpdate);
  LoadFirmware();
  ReportIgnoredSwitch();

  if (!m_device.IsOpen()) {
    page.Show(ComputeUpdateStatus(false, m_device.State(), m_device.Identity(),
                                  m_firmware.fwVersion, settings.ReUpdate, m_firmwareProblem));
    if (!m_device.BusyLink().empty()) {
      page.Text(ids::kStatus)->setText(QStringLiteral("In Use"));
    }
    UpdateButton()->setEnabled(false);
    FollowUpdateInProgress();
    return;
  }

  if (m_device.State() == DeviceState::AppAfterBoot) {
    const std::string& version = m_device.Identity().firmwareVersion;
    FinishReturn(!version.empty() && version == m_firmware.fwVersion);
  }

  const UpdateStatus shown =
      ComputeUpdateStatus(true, m_device.State(), m_device.Identity(), m_firmware.fwVersion,
                          settings.ReUpdate, m_firmwareProblem);
  page.Show(shown);
  UpdateButton()->setEnabled(shown.updateEnabled);
  if (!quiet && settings.AudibleUpdate && shown.upToDate) {
    PlaySuccessSound();
  }
  FollowUpdateInProgress();
  // "Writing..." is on the screen before programming holds the window.
  page.PaintNow();
  // The amplifier gets a moment between refreshes, as it always had.
  std::this_thread::sleep_for(kRefreshPause);

  if (!noAutoStart && settings.BulkUpdate && shown.updateEnabled && !shown.upToDate &&
      m_refused.count(m_device.LinkName()) == 0) {
    OnUpdateButton();
    return;
  }
  if (m_device.State() == DeviceState::BootMode) {
    ProgramBootMode();
  }
}

void CJX740Dlg::FinishReturn(bool upToDate) {
  m_device.SetState(DeviceState::AppMode);
  ConfigureReturnedAmplifier(
      m_device, upToDate, m_device.NeedsLegacyInit(), Settings().CommandFile,
      [this] { FirmwarePage().ShowStatusNow(QStringLiteral("Configuring...")); });
  m_device.RereadModelName();
  const AwaitedReturn* awaited = m_device.Awaited();
  if (upToDate) {
    Record("updated", "", "");
  } else if (awaited == nullptr || !awaited->failureRecorded) {
    Record("failed", "return",
           "The amplifier came back running version \"" + m_device.Identity().firmwareVersion +
               "\", not \"" + m_firmware.fwVersion + "\".");
  }
  m_device.ReturnHandled();
}

void CJX740Dlg::ProgramBootMode() {
  if (AwaitedReturn* awaited = m_device.Awaited()) {
    awaited->failureRecorded = false;  // a new attempt
  }
  m_messages.ForgetLast();
  const FirmwareImage* image = m_firmware.loadedPath.empty() ? nullptr : &m_firmware;
  const BootloaderStepResult result = ProgramInBootloader(
      m_device, m_bootloader, image, m_progress.get(), [this](bool busy) { SetBusy(busy); });
  switch (result) {
    case BootloaderStepResult::NotIdentified:
      Record("failed", "identify", m_messages.LastText());
      break;
    case BootloaderStepResult::Refused:
      m_refused.insert(m_device.LinkName());
      Record("refused", "check", m_messages.LastText());
      break;
    case BootloaderStepResult::Failed:
      Record("failed", "program", m_messages.LastText());
      break;
    case BootloaderStepResult::NoImage:
    case BootloaderStepResult::Programmed:
      break;
  }
}

void CJX740Dlg::SetBusy(bool busy) {
  UpdateButton()->setVisible(!busy);
  CloseButton()->setVisible(!busy);
  if (!busy) {
    Progress()->hide();
  }
  repaint();
}

void CJX740Dlg::OnUpdateButton() {
  if (!m_device.IsOpen()) {
    return;
  }
  if (m_device.State() == DeviceState::AppMode) {
    // Nothing is sent away that could not be written, or confirmed, when it comes back.
    if (!m_firmwareProblem.empty()) {
      return;
    }
    m_device.SendBootloaderSwitch();
    const DeviceIdentity& identity = m_device.Identity();
    const bool legacy = NeedsLegacyInit(identity.modelName, identity.firmwareVersion);
    m_device.SetNeedsLegacyInit(legacy);
    m_device.AwaitReturnOfOpenDevice(legacy);
  }
  m_sheet->ShowFirstPage();
  m_device.CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
  FollowUpdateInProgress();
}

void CJX740Dlg::ReportIgnoredSwitch() {
  if (!m_device.TakeSwitchIgnored()) {
    return;
  }
  const std::string text = "The amplifier did not switch to its bootloader and was not updated.";
  Record("switch ignored", "switch", text);
  m_messages.ShowMessage(kWindowMessageCaption, text);
}

void CJX740Dlg::TellDeniedAccess() {
  // Every discovery finds the same amplifiers again until the user has acted.
  if (m_accessNoticeShown || m_device.DeniedDevices() == 0) {
    return;
  }
  m_accessNoticeShown = true;
  m_messages.ShowNotice(kWindowMessageCaption, jxui::AccessNoticeText(m_device.DeniedDevices()));
}

void CJX740Dlg::TellBusy() {
  // Said once for each amplifier found held; activating the window looks for it again.
  const std::string link = m_device.BusyLink();
  if (link.empty() || link == m_busyNoticeFor) {
    m_busyNoticeFor = link;
    return;
  }
  m_busyNoticeFor = link;
  m_messages.ShowNotice(kWindowMessageCaption,
                        "Another program, such as Korvane, holds the amplifier " + link +
                            " open, so the updater cannot reach it. Disconnect it there; the "
                            "updater looks for it again when this window is activated.");
}

void CJX740Dlg::Record(const std::string& result, const std::string& step,
                       const std::string& message) {
  UpdateRecord record;
  record.linkName = m_device.LinkName();
  record.imageVersion = m_firmware.fwVersion;
  record.result = result;
  record.failedStep = step;
  record.message = message;
  if (const AwaitedReturn* awaited = m_device.Awaited()) {
    record.model = awaited->model;
    record.versionBefore = awaited->versionBefore;
  } else {
    record.model = m_device.Identity().modelName;
    record.versionBefore = m_device.Identity().firmwareVersion;
  }
  if (!step.empty()) {
    if (AwaitedReturn* awaited = m_device.Awaited()) {
      awaited->failureRecorded = true;
    }
  }
  std::string error;
  if (!m_history.Append(record, &error)) {
    qWarning("JX740 Updater: the update history was not written: %s", error.c_str());
  }
}

bool CJX740Dlg::UpdateInProgress() const {
  const DeviceState state = m_device.State();
  return state == DeviceState::BootMode || state == DeviceState::AwaitReturn ||
         state == DeviceState::AppAfterBoot || m_device.AwaitedCount() != 0;
}

void CJX740Dlg::FollowUpdateInProgress() {
  if (UpdateInProgress()) {
    m_inhibitor.Acquire(QStringLiteral("An amplifier's firmware is being updated"));
  } else {
    m_inhibitor.Release();
  }
}

bool CJX740Dlg::ConfirmClose() {
  if (!UpdateInProgress()) {
    return true;
  }
  const QMessageBox::StandardButton answer = jxui::ShowMessage(
      this, {QString::fromLatin1(kWindowMessageCaption),
             QStringLiteral("An amplifier is being updated. If the updater closes now, the "
                            "amplifier may stay in its bootloader until it is updated again.\n\n"
                            "Close anyway?"),
             QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No});
  return answer == QMessageBox::Yes;
}

void CJX740Dlg::reject() {
  // Escape and the title bar's close button (QDialog's close event comes here); a termination
  // request calls done() directly.
  if (ConfirmClose()) {
    QDialog::reject();
  }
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
  // A machine whose options are all at their defaults opens with the firmware page alone.
  if (Settings().AllDefault()) {
    m_sheet->ToggleServicePages();
  }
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
  // The access notice waits for a click: events that come meanwhile are handled after it.
  do {
    while (!m_deviceEvents.empty()) {
      const SI_DEVICE_EVENT event = m_deviceEvents.front();
      m_deviceEvents.pop_front();
      HandleDeviceEvent(event);
      ++m_handledDeviceEvents;
    }
    TellDeniedAccess();
    TellBusy();
  } while (!m_deviceEvents.empty());
  m_handling = false;
}

void CJX740Dlg::HandleDeviceEvent(const SI_DEVICE_EVENT& event) {
  if (std::strncmp(event.interfaceClass, SI_BRIDGE_INTERFACE_CLASS, sizeof event.interfaceClass) !=
      0) {
    return;  // another kind of device
  }
  if (event.arrived == 0) {
    m_device.NoteRemoval(std::string_view(event.name, ::strnlen(event.name, sizeof event.name)));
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
    // Any removal closes the open amplifier: one sent away is awaited back. Then another
    // amplifier still attached (one waiting in its bootloader, say) is looked for, so that the
    // window never shows "No Device" beside an amplifier.
    const DeviceState state = m_device.State();
    const bool awaited = state == DeviceState::BootMode || state == DeviceState::AwaitReturn;
    m_device.CloseDevice(
        static_cast<int>(awaited ? DeviceState::AwaitReturn : DeviceState::NoDevice));
    m_device.DiscoverDevice();
  }
  RefreshStatus(false, false);
}

}  // namespace jx
