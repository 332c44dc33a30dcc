// The updater window: the sheet with the firmware page above Update and Close. It finds the
// amplifier, follows amplifiers plugged in and out through the bridge's device monitor (read by
// the shared DeviceEventNotifier), and every event ends in RefreshStatus, which also takes the
// update's next step through WindowUpdate: Update sends the amplifier into its bootloader; when
// it comes back there it is programmed and restarted; when it comes back running its
// application the result is confirmed. The amplifier sent away is the one the window follows
// until its update has ended: no other is opened or switched meanwhile. In bulk mode every
// amplifier plugged in is handled once, in turn. Runs on one thread; device events that come
// while a handler runs (inside a message box's loop, or between two pages of programming) wait
// and are handled after it, in order.
#pragma once

#include <QDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_api.h"
#include "control_template.h"
#include "device_access.h"
#include "device_event_notifier.h"
#include "firmware_image.h"
#include "property_sheet.h"
#include "sleep_inhibitor.h"
#include "updater_settings.h"
#include "window_messages.h"
#include "window_progress.h"
#include "window_update.h"

namespace jx {

// How the window follows devices: `open` starts watching and gives a pollable descriptor (-1:
// no watching); the function it is given runs just before the watching ends, while the
// descriptor is still valid. `read` takes the events waiting, without waiting.
struct DeviceWatch {
  std::function<int(std::function<void()> beforeClose)> open;
  std::function<int(SI_DEVICE_EVENT* events, int maxEvents)> read;
};

class CJX740Dlg : public QDialog {
  Q_OBJECT

 public:
  // `device`: the amplifier access (the program's; it outlives the window, and whoever owns it
  // sends the restart request and closes the amplifier at the end); `watch`: how devices are
  // followed; `builtInFirmware`: the firmware file written into the work folder; `openStore`:
  // the store of the options, which the Settings page loads at once and writes after every
  // change.
  CJX740Dlg(amplifier::DeviceAccess& device, DeviceWatch watch,
            std::filesystem::path builtInFirmware, SettingsStoreFactory openStore,
            QWidget* parent = nullptr);
  ~CJX740Dlg() override;

  // Brings the window up to date with the amplifier and the firmware file and takes the
  // update's next step. `quiet`: no success sound; `noAutoStart`: bulk mode does not press
  // Update by itself.
  void RefreshStatus(bool quiet, bool noAutoStart);
  // The Settings page's refresh after a change: never starts an update by itself.
  void RefreshAfterSettingsChange(bool quiet);
  // Sends each line of `script` to the open amplifier and returns its replies (see
  // DeviceAccess::RunScript); nothing is sent when no amplifier is open.
  std::string RunScript(std::string_view script, std::size_t replySize);
  // What the last refresh was asked, and how many there were (tests).
  struct RefreshFlags {
    bool quiet = false;
    bool noAutoStart = false;
  };
  RefreshFlags LastRefresh() const { return m_lastRefresh; }
  int RefreshCount() const { return m_refreshCount; }
  // Update: sends an amplifier that runs its application into its bootloader and closes it;
  // the window keeps its texts until the amplifier comes back.
  void OnUpdateButton();
  // An amplifier is being switched, programmed or awaited back: sleep and shutdown are held
  // off, and closing the window asks first.
  bool UpdateInProgress() const;
  // The link name of the amplifier whose update the window follows; empty when none.
  const std::string& Following() const { return m_update->Following(); }
  // Bulk mode's line: the amplifiers waiting for their turn (tests).
  std::vector<std::string> WaitingTurns() const { return m_update->WaitingTurns(); }
  // After the switch, the amplifier is looked for every `look` until it has left or `bound`
  // has passed, then it is taken for one that ignored the switch. One that has been away for
  // `returnBound` is no longer waited for. The defaults suit real bridge chips (tests).
  void SetWaitBounds(std::chrono::milliseconds look, std::chrono::milliseconds bound,
                     std::chrono::milliseconds returnBound);
  // Escape and the title bar's close button: asks first while an update is in progress.
  void reject() override;

  amplifier::DeviceAccess& Device() { return m_device; }
  CJX740PropSheet& Sheet() { return *m_sheet; }
  CJX740PropPageUpdate& FirmwarePage() { return m_sheet->FirmwarePage(); }
  QPushButton* UpdateButton() const { return m_controls->As<QPushButton>(1); }
  QPushButton* CloseButton() const { return m_controls->As<QPushButton>(2); }
  QProgressBar* Progress() const { return m_controls->As<QProgressBar>(1003); }
  const FirmwareImage& Firmware() const { return m_firmware; }
  UpdaterSettings& Settings() { return m_sheet->SettingsPage().Settings(); }
  const UpdaterSettings& Settings() const { return m_sheet->SettingsPage().Settings(); }
  HiddenKeySequence& KeySequence() { return *m_keys; }
  WindowMessages& Messages() { return m_messages; }
  // Device events read so far and not yet handled (tests).
  std::size_t PendingDeviceEvents() const { return m_events->Waiting(); }
  // Device events handled so far, those passed over included (tests).
  int HandledDeviceEvents() const { return m_handledDeviceEvents; }

  static constexpr const char* kCaption = "JX740 Updater      ";

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void FirstPlacement();
  void WatchDevices();
  // Runs `handler` (may be empty), then the device events waiting, in order, then bulk mode's
  // next turn; does nothing while another handler runs, whose own end takes the waiting events.
  void RunHandler(const std::function<void()>& handler);
  // One batch of device events, in order.
  void HandleDeviceEvents(const std::vector<SI_DEVICE_EVENT>& batch);
  // After each round of device events (also none): bulk mode's next turn and the notices.
  void AfterDeviceEvents();
  // A check that a timer asks for: after the device events that came meanwhile; later when a
  // handler runs.
  void RunTimed(QTimer& timer, const std::function<void()>& check);

  void SetTopmost(bool topmost);
  std::filesystem::path FirmwarePath() const;
  void LoadFirmware();
  // Once a run: the latest discovery found amplifiers this user may not open.
  void TellDeniedAccess();
  // The latest discovery found the amplifier held open by another program ("In Use").
  void TellBusy();
  void SetBusy(bool busy);
  void FollowUpdateInProgress();
  // Asks whether to close while an update is in progress; true: close.
  bool ConfirmClose();
  void PlaceButtonStrip(const jxui::DialogUnits& units, int width);

  amplifier::DeviceAccess& m_device;
  DeviceWatch m_watch;
  std::filesystem::path m_builtInFirmware;
  FirmwareImage m_firmware;
  // Why the firmware file cannot be used for an update, as the firmware page says it; empty
  // when it can.
  std::string m_firmwareProblem;
  CJX740PropSheet* m_sheet = nullptr;
  std::unique_ptr<jxui::TemplateControls> m_controls;
  WindowMessages m_messages{this};
  std::unique_ptr<WindowProgress> m_progress;
  SleepInhibitor m_inhibitor;
  std::unique_ptr<WindowUpdate> m_update;
  bool m_programming = false;
  bool m_closeRequested = false;  // while programming: asked when it ends
  bool m_accessNoticeShown = false;
  std::string m_busyNoticeFor;  // the held amplifier last told of

  HiddenKeySequence* m_keys = nullptr;  // the window's own, beside the sheet's
  RefreshFlags m_lastRefresh;
  int m_refreshCount = 0;
  bool m_placed = false;
  // Every handler runs through it, so that device events that come meanwhile wait for it.
  std::unique_ptr<jxui::DeviceEventNotifier> m_events;
  int m_handledDeviceEvents = 0;
};

}  // namespace jx
