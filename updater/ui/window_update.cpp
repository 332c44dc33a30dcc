#include "window_update.h"

#include <cstring>
#include <utility>

#include "bootloader_constants.h"
#include "device_event_notifier.h"

namespace jx {

using amplifier::DeviceAccess;
using amplifier::DeviceState;

WindowUpdate::WindowUpdate(DeviceAccess& device, WindowMessages& messages,
                           const UpdaterSettings& settings, const FirmwareImage& firmware,
                           ProgressIndicator& progress, Window window)
    : m_device(device),
      m_messages(messages),
      m_settings(settings),
      m_firmware(firmware),
      m_progress(progress),
      m_window(std::move(window)),
      m_steps(device, messages),
      m_report(device, messages),
      m_follower(device, m_steps) {
  const auto check = [this](QTimer& timer, void (WindowUpdate::*step)()) {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [this, &timer, step] {
      m_window.runTimed(timer, [this, step] { (this->*step)(); });
    });
  };
  check(m_switchCheck, &WindowUpdate::CheckSwitch);
  check(m_returnWait, &WindowUpdate::CheckReturn);
  check(m_restartCheck, &WindowUpdate::CheckRestart);
}

void WindowUpdate::SetWaitBounds(std::chrono::milliseconds look, std::chrono::milliseconds bound,
                                 std::chrono::milliseconds returnBound) {
  m_switchLook = look;
  m_switchBound = bound;
  m_returnBound = returnBound;
}

void WindowUpdate::ImageChanged() {
  m_notAgain.clear();
  m_failedProgramming.clear();
}

void WindowUpdate::Record(const std::string& link, const AttemptEnd& end) {
  m_report.Record(link, m_firmware.fwVersion, end);
}

void WindowUpdate::SendAway() {
  m_steps.SwitchToBootloader();
  StartFollowing(m_device.LinkName());
  // The switch is not acknowledged: whether it was taken shows in the amplifier leaving.
  m_follower.SwitchSent();
  m_switchCheck.start(m_switchLook);
}

void WindowUpdate::ProgramWaiting() {
  const std::string link = m_device.LinkName();
  if (m_failedProgramming[link] >= kProgramAttempts) {
    // It has been told; it waits in its bootloader, and bulk mode goes on with the others.
    m_window.showStatusNow(QStringLiteral("Not Updated"));
    EndFollowing();
    return;
  }
  StartFollowing(link);
  m_messages.SetSubject(m_report.Subject(link));
  m_messages.ForgetLast();
  // The attempt is recorded when it ends, before its message waits for a click.
  m_messages.Hold();
  const FirmwareImage* image = m_firmware.loadedPath.empty() ? nullptr : &m_firmware;
  const UpdateSteps::Programming programming =
      m_steps.Program(image, &m_progress, m_window.setBusy);
  switch (programming.result) {
    case BootloaderStepResult::NotIdentified:
      // It stays open in its bootloader, as it was found.
      Record(link, *programming.end);
      EndFollowing();
      break;
    case BootloaderStepResult::Refused:
      m_notAgain.insert(link);
      Record(link, *programming.end);
      // Restarted only with a sealed application to run; otherwise it stays where it is.
      if (m_steps.Bootloader().signature != kValidationSignature) {
        EndFollowing();
      }
      break;
    case BootloaderStepResult::Failed:
      Record(link, *programming.end);
      if (++m_failedProgramming[link] >= kProgramAttempts) {
        m_report.Tell(link, ProgrammingGivenUpText(kProgramAttempts));
      }
      break;
    case BootloaderStepResult::NoImage:
      EndFollowing();
      break;
    case BootloaderStepResult::Programmed:
      m_failedProgramming.erase(link);
      break;
  }
  m_messages.Release();
}

void WindowUpdate::ConfirmReturn() {
  const UpdateSteps::Confirmation confirmation =
      m_steps.Confirm(m_firmware.fwVersion,
                      {m_settings.CommandFile,
                       [this] { m_window.showStatusNow(QStringLiteral("Configuring...")); }, true});
  const std::string link = m_device.LinkName();
  if (confirmation.upToDate) {
    Record(link, AttemptEnd::Updated());
  } else if (confirmation.programmed) {
    // Programming it again would end the same way.
    m_notAgain.insert(link);
    const AttemptEnd end =
        AttemptEnd::OtherVersionAfterProgramming(confirmation.version, m_firmware.fwVersion);
    Record(link, end);
    m_report.Tell(link, end.message);
  } else if (!confirmation.failureRecorded) {
    Record(link, AttemptEnd::OtherVersion(confirmation.version, m_firmware.fwVersion));
  }
  m_device.ReturnHandled();
  EndFollowing();
}

void WindowUpdate::ReportIgnoredSwitch() {
  if (!m_device.TakeSwitchIgnored()) {
    return;
  }
  const std::string link = m_device.LinkName();
  // It would ignore the next switch as well: bulk mode leaves it.
  m_notAgain.insert(link);
  const AttemptEnd end = AttemptEnd::SwitchIgnored();
  Record(link, end);
  EndFollowing();
  m_report.Tell(link, end.message);
}

bool WindowUpdate::InProgress() const {
  const DeviceState state = m_device.State();
  return state == DeviceState::BootMode || state == DeviceState::AwaitReturn ||
         state == DeviceState::AppAfterBoot || m_device.AwaitedCount() != 0 ||
         m_follower.IsFollowing();
}

void WindowUpdate::OnDeviceEvent(const SI_DEVICE_EVENT& event) {
  if (!jxui::IsBridgeEvent(event)) {
    return;  // another kind of device
  }
  const std::string name(event.name, ::strnlen(event.name, sizeof event.name));
  const bool bulk = m_settings.BulkUpdate;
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
  m_window.refresh();
}

void WindowUpdate::Discover() {
  m_follower.Discover(m_settings.BulkUpdate);
}

void WindowUpdate::StartFollowing(const std::string& link) {
  m_follower.Start(link, m_settings.BulkUpdate);
}

void WindowUpdate::EndFollowing() {
  m_follower.End();
  m_switchCheck.stop();
  m_returnWait.stop();
  m_restartCheck.stop();
}

void WindowUpdate::CheckSwitch() {
  switch (m_follower.CheckSwitch(m_switchBound)) {
    case AmplifierFollower::Switch::Settled:
      break;
    case AmplifierFollower::Switch::Unsettled:
      m_switchCheck.start(m_switchLook);
      break;
    case AmplifierFollower::Switch::Ignored:
      m_window.refresh();  // says so
      break;
  }
}

void WindowUpdate::CheckReturn() {
  if (!m_follower.IsFollowing() || m_device.IsOpen()) {
    return;
  }
  // Away for longer than any re-enumeration: it was unplugged. Its return is still known when
  // it comes back (and then finished), but the window no longer waits for it alone.
  const std::string link = m_follower.Following();
  const AttemptEnd end = AttemptEnd::NoReturn();
  Record(link, end);
  m_follower.GiveUp();
  EndFollowing();
  m_device.CloseDevice(-1);
  Discover();
  m_window.refresh();
  m_report.Tell(link, end.message);
}

void WindowUpdate::CheckRestart() {
  // Until it has left, or until a restart that was not taken has had its time and the
  // amplifier is taken as it is found.
  if (!m_follower.IsFollowing() || m_device.IsOpen() || !m_device.RestartAwaited()) {
    return;
  }
  Discover();
  m_window.refresh();
}

void WindowUpdate::AdvanceTurns() {
  if (!m_settings.BulkUpdate) {
    return;
  }
  // Each pass sends the next one away (and ends) or handles it.
  while (m_follower.NextTurnDue()) {
    Discover();
    m_window.refresh();
  }
}

void WindowUpdate::FollowReturnWait() {
  const bool away = m_follower.IsFollowing() && !m_device.IsOpen();
  if (away) {
    if (!m_returnWait.isActive()) {
      m_returnWait.start(m_returnBound);
    }
  } else {
    m_returnWait.stop();
  }
  if (away && m_device.RestartAwaited()) {
    if (!m_restartCheck.isActive()) {
      m_restartCheck.start(m_switchLook);
    }
  } else {
    m_restartCheck.stop();
  }
}

}  // namespace jx
