// The updater window's side of amplifiers and their updates, beside its widgets: it follows
// amplifiers plugged in and out (the device events the window hands over), takes bulk mode's
// turns, and takes the update's steps (UpdateSteps) as the window's refreshes and its own
// timers ask: the switch, a look every `look` until the amplifier has left (or is taken for one
// that ignored the switch), programming an amplifier found in its bootloader, a look every
// `look` while one asked to restart is still there, the wait for a return (at most
// `returnBound`), and the confirmation. Each attempt is recorded in the update history as it
// ends and told through the window's messages. Bulk mode never sends an amplifier away again
// for the loaded image when that cannot help, and one whose programming failed kProgramAttempts
// times in a row is left in its bootloader. Runs on the window's thread and never waits itself:
// its timers' checks run through the window, after the device events that came before them.
#pragma once

#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "amplifier_follower.h"
#include "attempt_report.h"
#include "device_access.h"
#include "firmware_image.h"
#include "progress_indicator.h"
#include "update_steps.h"
#include "updater_settings.h"
#include "window_messages.h"

namespace jx {

class WindowUpdate {
 public:
  // What it asks of the window.
  struct Window {
    // Brings the window up to date with the amplifier, which may take the next step.
    std::function<void()> refresh;
    // Runs a timer's check after the device events that came meanwhile (the timer is started
    // again shortly while another handler runs).
    std::function<void(QTimer& timer, const std::function<void()>& check)> runTimed;
    // Shows a status at once, before a step holds the window.
    std::function<void(const QString& status)> showStatusNow;
    // Programming holds the window (true) or has ended (false).
    std::function<void(bool busy)> setBusy;
  };

  // `settings` and `firmware` are the window's and stay up to date as it changes them.
  WindowUpdate(amplifier::DeviceAccess& device, WindowMessages& messages,
               const UpdaterSettings& settings, const FirmwareImage& firmware,
               ProgressIndicator& progress, Window window);
  WindowUpdate(const WindowUpdate&) = delete;
  WindowUpdate& operator=(const WindowUpdate&) = delete;

  // After the switch the amplifier is looked for every `look` until it has left or `bound`
  // has passed; one that has been away for `returnBound` is no longer waited for.
  void SetWaitBounds(std::chrono::milliseconds look, std::chrono::milliseconds bound,
                     std::chrono::milliseconds returnBound);
  // Another image was loaded: every amplifier may be sent away and programmed again.
  void ImageChanged();

  // Opens the amplifier the window is on (see AmplifierFollower::Discover).
  void Discover();
  // A device event (those of other kinds of devices are passed over).
  void OnDeviceEvent(const SI_DEVICE_EVENT& event);
  // Bulk mode: the current amplifier, handled, makes way for the next ones waiting.
  void AdvanceTurns();
  // The return wait and the restart look run while an amplifier followed is away.
  void FollowReturnWait();

  // Bulk mode may send the amplifier of `link` away for the loaded image.
  bool MaySendAway(const std::string& link) const { return m_notAgain.count(link) == 0; }
  // The switch: the open amplifier, running its application, is sent into its bootloader and
  // followed from now on. It stays open; the window closes it.
  void SendAway();
  // Programming of the open amplifier, found in its bootloader.
  void ProgramWaiting();
  // The confirmation of the open amplifier, back in its application from an update.
  void ConfirmReturn();
  // Tells once that the latest discovery found the amplifier sent away still in its
  // application: it ignored the switch.
  void ReportIgnoredSwitch();

  // An amplifier is being switched, programmed or awaited back.
  bool InProgress() const;
  const std::string& Following() const { return m_follower.Following(); }
  std::vector<std::string> WaitingTurns() const { return m_follower.Turns().Waiting(); }

 private:
  void StartFollowing(const std::string& link);
  void EndFollowing();
  void Record(const std::string& link, const AttemptEnd& end);
  void CheckSwitch();
  void CheckReturn();
  // An amplifier asked to restart that is still in its bootloader is looked at again.
  void CheckRestart();

  amplifier::DeviceAccess& m_device;
  WindowMessages& m_messages;
  const UpdaterSettings& m_settings;
  const FirmwareImage& m_firmware;
  ProgressIndicator& m_progress;
  Window m_window;
  UpdateSteps m_steps;
  AttemptReport m_report;
  AmplifierFollower m_follower;
  // Amplifiers (by link name) that bulk mode does not send away again for the loaded image:
  // the image does not fit their controller, they ignored the switch, or they were programmed
  // without a fault and still report another version than the image's.
  std::set<std::string> m_notAgain;
  // Programmings that failed in a row with the loaded image, by link name.
  std::map<std::string, int> m_failedProgramming;
  QTimer m_switchCheck;
  QTimer m_returnWait;
  QTimer m_restartCheck;
  std::chrono::milliseconds m_switchLook{250};
  std::chrono::milliseconds m_switchBound{3000};
  std::chrono::milliseconds m_returnBound{30000};
};

}  // namespace jx
