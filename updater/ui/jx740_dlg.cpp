#include "jx740_dlg.h"

#include <QApplication>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "access_notice.h"
#include "after_update.h"
#include "bootloader_constants.h"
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
// A check that a timer asks for while a handler runs is tried again this soon.
constexpr std::chrono::milliseconds kBusyRetry{50};
constexpr const char* kWindowMessageCaption = AttemptReport::kCaption;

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
  PlaceButtonStrip(units, width);

  // Replies are awaited asleep in the bridge, not by polling the receive queue.
  m_device.SetOwnWaits(true);
  m_switchCheck.setSingleShot(true);
  m_returnWait.setSingleShot(true);
  connect(&m_switchCheck, &QTimer::timeout, this,
          [this] { RunTimed(m_switchCheck, &CJX740Dlg::CheckSwitch); });
  connect(&m_returnWait, &QTimer::timeout, this,
          [this] { RunTimed(m_returnWait, &CJX740Dlg::CheckReturn); });
  m_restartCheck.setSingleShot(true);
  connect(&m_restartCheck, &QTimer::timeout, this,
          [this] { RunTimed(m_restartCheck, &CJX740Dlg::CheckRestart); });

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

void CJX740Dlg::PlaceButtonStrip(const jxui::DialogUnits& units, int width) {
  // The window is wider than its template when the sheet is: the two buttons stay together,
  // centred, and the progress bar spans the strip with the template's margins.
  QPushButton* update = UpdateButton();
  QPushButton* close = CloseButton();
  const int pair = close->geometry().right() - update->x() + 1;
  const int left = (width - pair) / 2;
  close->move(left + close->x() - update->x(), close->y());
  update->move(left, update->y());
  const int margin = units.X(kWindow[2].x);
  Progress()->setGeometry(margin, Progress()->y(), width - 2 * margin, Progress()->height());
}

void CJX740Dlg::SetWaitBounds(std::chrono::milliseconds look, std::chrono::milliseconds bound,
                              std::chrono::milliseconds returnBound) {
  m_switchLook = look;
  m_switchBound = bound;
  m_returnBound = returnBound;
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
    m_notAgain.clear();
    m_failedProgramming.clear();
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
  // What this refresh has to say is shown once the page stands as it will.
  m_messages.Hold();
  ReportIgnoredSwitch();

  if (!m_device.IsOpen()) {
    UpdateStatus shown =
        ComputeUpdateStatus(false, m_device.State(), m_device.Identity(), m_firmware.fwVersion,
                            settings.ReUpdate, m_firmwareProblem);
    shown.link = m_follower.Following();
    page.Show(shown);
    if (!m_device.BusyLink().empty()) {
      page.Text(ids::kStatus)->setText(QStringLiteral("In Use"));
    }
    UpdateButton()->setEnabled(false);
    FollowUpdateInProgress();
    m_messages.Release();
    return;
  }

  if (m_device.State() == DeviceState::AppAfterBoot) {
    const std::string& version = m_device.Identity().firmwareVersion;
    FinishReturn(!version.empty() && version == m_firmware.fwVersion);
  }

  const std::string link = m_device.LinkName();
  UpdateStatus shown =
      ComputeUpdateStatus(true, m_device.State(), m_device.Identity(), m_firmware.fwVersion,
                          settings.ReUpdate, m_firmwareProblem);
  shown.link = link;
  page.Show(shown);
  UpdateButton()->setEnabled(shown.updateEnabled);
  if (!quiet && settings.AudibleUpdate && shown.upToDate) {
    PlaySuccessSound();
  }
  FollowUpdateInProgress();
  // "Writing..." is on the screen before programming holds the window.
  page.PaintNow();
  m_messages.Release();
  // The amplifier gets a moment between refreshes, as it always had.
  std::this_thread::sleep_for(kRefreshPause);

  // An image without a version tag could never be confirmed: nothing is sent away for it.
  if (!noAutoStart && settings.BulkUpdate && shown.updateEnabled && !shown.upToDate &&
      !m_firmware.fwVersion.empty() && m_notAgain.count(link) == 0) {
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
  const std::string link = m_device.LinkName();
  const std::string& version = m_device.Identity().firmwareVersion;
  const AwaitedReturn* awaited = m_device.Awaited();
  if (upToDate) {
    m_report.Record(link, m_firmware.fwVersion, "updated", "", "");
  } else if (awaited != nullptr && awaited->programmed) {
    // Programmed and sealed without a fault, yet it reports another version: the image's tag
    // does not name what the image holds, and programming it again would end the same way.
    m_notAgain.insert(link);
    const std::string text = "The amplifier reports version " + version +
                             " after its update; the firmware file says " + m_firmware.fwVersion +
                             ".";
    m_report.Record(link, m_firmware.fwVersion, "failed", "return", text);
    m_report.Tell(link, text);
  } else if (awaited == nullptr || !awaited->failureRecorded) {
    m_report.Record(link, m_firmware.fwVersion, "failed", "return",
                    "The amplifier came back running version \"" + version + "\", not \"" +
                        m_firmware.fwVersion + "\".");
  }
  m_device.ReturnHandled();
  EndFollowing();
}

void CJX740Dlg::ProgramBootMode() {
  const std::string link = m_device.LinkName();
  if (m_failedProgramming[link] >= kProgramAttempts) {
    // It has been told; it waits in its bootloader, and bulk mode goes on with the others.
    FirmwarePage().ShowStatusNow(QStringLiteral("Not Updated"));
    EndFollowing();
    return;
  }
  StartFollowing(link);
  if (AwaitedReturn* awaited = m_device.AwaitedFor(link)) {
    awaited->failureRecorded = false;  // a new attempt
    awaited->programmed = false;
  }
  m_messages.SetSubject(m_report.Subject(link));
  m_messages.ForgetLast();
  // The attempt is recorded when it ends, before its message waits for a click.
  m_messages.Hold();
  const FirmwareImage* image = m_firmware.loadedPath.empty() ? nullptr : &m_firmware;
  const BootloaderStepResult result = ProgramInBootloader(
      m_device, m_bootloader, image, m_progress.get(), [this](bool busy) { SetBusy(busy); });
  switch (result) {
    case BootloaderStepResult::NotIdentified:
      // It stays open in its bootloader, as it was found.
      m_report.Record(link, m_firmware.fwVersion, "failed", "identify", m_messages.LastText());
      EndFollowing();
      break;
    case BootloaderStepResult::Refused:
      m_notAgain.insert(link);
      m_report.Record(link, m_firmware.fwVersion, "refused", "check", m_messages.LastText());
      // Restarted only with a sealed application to run; otherwise it stays where it is.
      if (m_bootloader.Info().signature != kValidationSignature) {
        EndFollowing();
      }
      break;
    case BootloaderStepResult::Failed:
      m_report.Record(link, m_firmware.fwVersion, "failed", "program", m_messages.LastText());
      if (++m_failedProgramming[link] >= kProgramAttempts) {
        m_report.Tell(link, "The amplifier could not be programmed in " +
                                std::to_string(kProgramAttempts) +
                                " attempts and waits in its bootloader. The updater tries it "
                                "again with this firmware file only when it is started again.");
      }
      break;
    case BootloaderStepResult::NoImage:
      EndFollowing();
      break;
    case BootloaderStepResult::Programmed:
      m_failedProgramming.erase(link);
      if (AwaitedReturn* awaited = m_device.AwaitedFor(link)) {
        awaited->programmed = true;
      }
      break;
  }
  m_messages.Release();
}

void CJX740Dlg::SetBusy(bool busy) {
  m_programming = busy;
  UpdateButton()->setVisible(!busy);
  CloseButton()->setVisible(!busy);
  if (!busy) {
    Progress()->hide();
  }
  repaint();
  // A close asked for between two pages is asked about now, from the window's own loop.
  if (!busy && std::exchange(m_closeRequested, false)) {
    QMetaObject::invokeMethod(this, &CJX740Dlg::reject, Qt::QueuedConnection);
  }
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
    StartFollowing(m_device.LinkName());
    // The switch is not acknowledged: whether it was taken shows in the amplifier leaving.
    m_follower.SwitchSent();
    m_switchCheck.start(m_switchLook);
  }
  m_sheet->ShowFirstPage();
  m_device.CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
  FollowUpdateInProgress();
}

void CJX740Dlg::ReportIgnoredSwitch() {
  if (!m_device.TakeSwitchIgnored()) {
    return;
  }
  const std::string link = m_device.LinkName();
  // It would ignore the next switch as well: bulk mode leaves it.
  m_notAgain.insert(link);
  const std::string text = "The amplifier did not switch to its bootloader and was not updated.";
  m_report.Record(link, m_firmware.fwVersion, "switch ignored", "switch", text);
  EndFollowing();
  m_report.Tell(link, text);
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

bool CJX740Dlg::UpdateInProgress() const {
  const DeviceState state = m_device.State();
  return state == DeviceState::BootMode || state == DeviceState::AwaitReturn ||
         state == DeviceState::AppAfterBoot || m_device.AwaitedCount() != 0 ||
         m_follower.IsFollowing();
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
  // request calls done() directly. Between two pages of programming the question would hold
  // the amplifier mid-page: it is asked when programming ends.
  if (m_programming) {
    m_closeRequested = true;
    return;
  }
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
    Discover();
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
      Discover();
      RefreshStatus(false, false);
    });
  }
  return QDialog::event(event);
}

void CJX740Dlg::TakeDeviceEvents() {
  SI_DEVICE_EVENT events[16];
  for (;;) {
    const int count = m_watch.read ? m_watch.read(events, 16) : 0;
    if (count <= 0) {
      break;
    }
    m_deviceEvents.insert(m_deviceEvents.end(), events, events + count);
  }
}

void CJX740Dlg::OnMonitorReadable() {
  TakeDeviceEvents();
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
    AdvanceTurns();
    TellDeniedAccess();
    TellBusy();
  } while (!m_deviceEvents.empty());
  FollowReturnWait();
  m_handling = false;
}

void CJX740Dlg::RunTimed(QTimer& timer, void (CJX740Dlg::*check)()) {
  if (m_handling) {
    timer.start(kBusyRetry);
    return;
  }
  // What happened meanwhile (the amplifier leaving, say) is taken first.
  TakeDeviceEvents();
  RunHandler({});
  RunHandler([this, check] { (this->*check)(); });
}

void CJX740Dlg::HandleDeviceEvent(const SI_DEVICE_EVENT& event) {
  if (std::strncmp(event.interfaceClass, SI_BRIDGE_INTERFACE_CLASS, sizeof event.interfaceClass) !=
      0) {
    return;  // another kind of device
  }
  const std::string name(event.name, ::strnlen(event.name, sizeof event.name));
  const bool bulk = Settings().BulkUpdate;
  if (event.arrived == 0) {
    m_device.NoteRemoval(name);
    if (bulk) {
      m_follower.Left(name);
    }
  } else if (bulk) {
    // Remembered by link name and taken in turn.
    m_follower.Arrived();
  }
  if (event.arrived != 0) {
    if (m_device.IsOpen()) {
      // Ignored while one is open, except (in normal mode, with no update followed) an
      // amplifier whose update was left unfinished: it is finished first.
      if (bulk || m_follower.IsFollowing() || name == m_device.LinkName() ||
          m_device.AwaitedFor(name) == nullptr) {
        return;
      }
      m_device.CloseDevice(-1);
    }
    Discover();
  } else {
    if (!m_device.IsOpen()) {
      return;
    }
    // Any removal closes the open amplifier: one sent away is awaited back. Then the one the
    // window is on is looked for again (while an update is followed, only that one), so that
    // the window never shows "No Device" beside an amplifier it may show.
    const DeviceState state = m_device.State();
    const bool awaited = state == DeviceState::BootMode || state == DeviceState::AwaitReturn;
    m_device.CloseDevice(
        static_cast<int>(awaited ? DeviceState::AwaitReturn : DeviceState::NoDevice));
    Discover();
  }
  RefreshStatus(false, false);
}

void CJX740Dlg::Discover() {
  m_follower.Discover(Settings().BulkUpdate);
}

void CJX740Dlg::StartFollowing(const std::string& link) {
  m_follower.Start(link, Settings().BulkUpdate);
}

void CJX740Dlg::EndFollowing() {
  m_follower.End();
  m_switchCheck.stop();
  m_returnWait.stop();
  m_restartCheck.stop();
}

void CJX740Dlg::CheckSwitch() {
  switch (m_follower.CheckSwitch(m_switchBound)) {
    case AmplifierFollower::Switch::Settled:
      break;
    case AmplifierFollower::Switch::Unsettled:
      m_switchCheck.start(m_switchLook);
      break;
    case AmplifierFollower::Switch::Ignored:
      RefreshStatus(false, false);  // says so
      break;
  }
}

void CJX740Dlg::CheckReturn() {
  if (!m_follower.IsFollowing() || m_device.IsOpen()) {
    return;
  }
  // Away for longer than any re-enumeration: it was unplugged. Its return is still known when
  // it comes back (and then finished), but the window no longer waits for it alone.
  const std::string link = m_follower.Following();
  const std::string text = "The amplifier did not come back after its update.";
  m_report.Record(link, m_firmware.fwVersion, "failed", "return", text);
  m_follower.GiveUp();
  EndFollowing();
  m_device.CloseDevice(-1);
  Discover();
  RefreshStatus(false, false);
  m_report.Tell(link, text);
}

void CJX740Dlg::CheckRestart() {
  // Until it has left, or until a restart that was not taken has had its time and the
  // amplifier is taken as it is found.
  if (!m_follower.IsFollowing() || m_device.IsOpen() || !m_device.RestartAwaited()) {
    return;
  }
  Discover();
  RefreshStatus(false, false);
}

void CJX740Dlg::AdvanceTurns() {
  if (!Settings().BulkUpdate) {
    return;
  }
  // Each pass sends the next one away (and ends) or handles it.
  while (m_follower.NextTurnDue()) {
    Discover();
    RefreshStatus(false, false);
  }
}

void CJX740Dlg::FollowReturnWait() {
  if (m_follower.IsFollowing() && !m_device.IsOpen()) {
    if (!m_returnWait.isActive()) {
      m_returnWait.start(m_returnBound);
    }
  } else {
    m_returnWait.stop();
  }
  if (m_follower.IsFollowing() && !m_device.IsOpen() && m_device.RestartAwaited()) {
    if (!m_restartCheck.isActive()) {
      m_restartCheck.start(m_switchLook);
    }
  } else {
    m_restartCheck.stop();
  }
}

}  // namespace jx
