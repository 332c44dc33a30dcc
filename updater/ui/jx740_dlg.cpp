#include "jx740_dlg.h"

#include <QApplication>
#include <QPointer>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "access_notice.h"
#include "message_box.h"
#include "success_sound.h"
#include "update_status.h"
#include "updater_ids.h"

namespace jx {

using amplifier::DeviceAccess;
using amplifier::DeviceState;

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
      m_builtInFirmware(std::move(builtInFirmware)) {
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
  m_progress = std::make_unique<WindowProgress>(Progress());
  WindowUpdate::Window hooks;
  hooks.refresh = [this] { RefreshStatus(false, false); };
  hooks.runTimed = [this](QTimer& timer, const std::function<void()>& check) {
    RunTimed(timer, check);
  };
  hooks.showStatusNow = [this](const QString& status) { FirmwarePage().ShowStatusNow(status); };
  hooks.setBusy = [this](bool busy) { SetBusy(busy); };
  m_update = std::make_unique<WindowUpdate>(m_device, m_messages, Settings(), m_firmware,
                                            *m_progress, std::move(hooks));
  m_events = std::make_unique<jxui::DeviceEventNotifier>(
      [this](SI_DEVICE_EVENT* events, int maxEvents) {
        return m_watch.read ? m_watch.read(events, maxEvents) : 0;
      },
      [this](const std::vector<SI_DEVICE_EVENT>& batch) { HandleDeviceEvents(batch); });
  m_events->SetAfterEvents([this] { AfterDeviceEvents(); });

  m_keys = new HiddenKeySequence(this, m_sheet, [this] { m_sheet->ToggleServicePages(); });

  connect(CloseButton(), &QPushButton::clicked, this, [this] {
    if (ConfirmClose()) {
      done(QDialog::Accepted);
    }
  });
  connect(UpdateButton(), &QPushButton::clicked, this,
          [this] { RunHandler([this] { OnUpdateButton(); }); });
}

// The notifier goes with the window (before the update it hands events to); the watching
// itself ends with the program.
CJX740Dlg::~CJX740Dlg() = default;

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
  m_update->SetWaitBounds(look, bound, returnBound);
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
    m_update->ImageChanged();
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
  m_update->ReportIgnoredSwitch();

  if (!m_device.IsOpen()) {
    UpdateStatus shown =
        ComputeUpdateStatus(false, m_device.State(), m_device.Identity(), m_firmware.fwVersion,
                            settings.ReUpdate, m_firmwareProblem);
    shown.link = m_update->Following();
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
    m_update->ConfirmReturn();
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
      !m_firmware.fwVersion.empty() && m_update->MaySendAway(link)) {
    OnUpdateButton();
    return;
  }
  if (m_device.State() == DeviceState::BootMode) {
    m_update->ProgramWaiting();
  }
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
    m_update->SendAway();
  }
  m_sheet->ShowFirstPage();
  m_device.CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
  FollowUpdateInProgress();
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
  return m_update->InProgress();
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
    m_update->Discover();
    WatchDevices();
    RefreshStatus(false, false);
  });
  // A machine whose options are all at their defaults opens with the firmware page alone.
  if (Settings().AllDefault()) {
    m_sheet->ToggleServicePages();
  }
}

void CJX740Dlg::WatchDevices() {
  if (!m_watch.open) {
    return;
  }
  // The watching may end before the window: the notifier then lets go of the descriptor
  // before it is closed.
  const int descriptor =
      m_watch.open([events = QPointer<jxui::DeviceEventNotifier>(m_events.get())] {
        if (events) {
          events->StopWatching();
        }
      });
  if (descriptor >= 0) {
    m_events->Watch(descriptor);
  }
}

bool CJX740Dlg::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && m_placed && !m_device.IsOpen()) {
    RunHandler([this] {
      m_update->Discover();
      RefreshStatus(false, false);
    });
  }
  return QDialog::event(event);
}

void CJX740Dlg::RunHandler(const std::function<void()>& handler) {
  // Never entered twice: events that come while a handler runs wait for it.
  m_events->RunHandler(handler);
}

void CJX740Dlg::HandleDeviceEvents(const std::vector<SI_DEVICE_EVENT>& batch) {
  for (const SI_DEVICE_EVENT& event : batch) {
    m_update->OnDeviceEvent(event);
    ++m_handledDeviceEvents;
  }
}

void CJX740Dlg::AfterDeviceEvents() {
  // The access notice waits for a click: events that come meanwhile are handled after it.
  m_update->AdvanceTurns();
  TellDeniedAccess();
  TellBusy();
  // The handler's end, once no event waits any more.
  if (m_events->Waiting() == 0) {
    m_update->FollowReturnWait();
  }
}

void CJX740Dlg::RunTimed(QTimer& timer, const std::function<void()>& check) {
  if (m_events->Handling()) {
    timer.start(kBusyRetry);
    return;
  }
  // What happened meanwhile (the amplifier leaving, say) is taken first.
  m_events->ReadAll();
  RunHandler(check);
}

}  // namespace jx
