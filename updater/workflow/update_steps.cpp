/*
 * Carries out each update step over one DeviceAccess and turns its outcome into a value the caller
 * acts on, leaving all waiting outside. UpdateSteps is also the MessageSink of its own
 * BootloaderClient. Every bootloader message passes through ShowMessage, which keeps the latest
 * text before forwarding it, and Program hands that text to AttemptEnd::OfProgramming. The
 * programmed and failureRecorded flags live in the device's AwaitedReturn record. Program resets
 * and sets them, and Confirm reads them back.
 */
#include "update_steps.h"

#include <algorithm>
#include <vector>

#include "after_update.h"
#include "diagnostics.h"

namespace jx {

using amplifier::AttachedAmplifier;
using amplifier::AwaitedReturn;
using amplifier::DeviceAccess;
using amplifier::DeviceState;
using amplifier::Identity;

UpdateSteps::UpdateSteps(DeviceAccess& device, MessageSink& shown)
    : m_device(device), m_shown(shown), m_client(device.Bridge(), *this) {}

void UpdateSteps::ShowMessage(std::string_view caption, std::string_view text) {
  m_lastMessage = text;
  m_shown.ShowMessage(caption, text);
}

bool UpdateSteps::SwitchToBootloader() {
  const bool sent = m_device.SendBootloaderSwitch();
  const Identity& identity = m_device.Identity();
  // The decision uses the identity DeviceAccess holds when the switch is sent. It is stored on the
  // device so that Confirm uses it on return, not the version reported then.
  const bool legacy = NeedsLegacyInit(identity.modelName, identity.firmwareVersion);
  m_device.SetNeedsLegacyInit(legacy);
  m_device.AwaitReturnOfOpenDevice(legacy);
  JX_DIAG(diag::kUpdaterWorkflow,
          m_device.LinkName() << ": switch to the bootloader "
                              << (sent ? "sent" : "could not be sent")
                              << (legacy ? " (early firmware: legacy set-up on return)" : ""));
  return sent;
}

bool UpdateSteps::StillInApplication(const std::string& link) {
  const AwaitedReturn* awaited = m_device.AwaitedFor(link);
  // Without an awaited record, or with one marked as left, the amplifier does not count as still
  // in its application.
  if (awaited == nullptr || awaited->left) {
    return false;
  }
  const std::vector<AttachedAmplifier> attached = m_device.ListAmplifiers();
  return std::any_of(attached.begin(), attached.end(), [&](const AttachedAmplifier& amplifier) {
    return amplifier.link == link && amplifier.mode == amplifier::ModeMark::Application;
  });
}

UpdateSteps::Leaving UpdateSteps::LookForLeaving(const std::string& link,
                                                 Clock::time_point switched,
                                                 Clock::duration bound) {
  if (!StillInApplication(link)) {
    JX_DIAG(diag::kUpdaterWorkflow, link << ": has left its application");
    return Leaving::Left;
  }
  // With a bound of 5 s, a look 2 s after the switch gives NotYet; a look at 5 s or later gives
  // Ignored.
  if (Clock::now() - switched < bound) {
    return Leaving::NotYet;
  }
  JX_DIAG(diag::kUpdaterWorkflow, link << ": still in its application: the switch was ignored");
  return Leaving::Ignored;
}

UpdateSteps::Programming UpdateSteps::Program(const FirmwareImage* image,
                                              ProgressIndicator* progress,
                                              const std::function<void(bool busy)>& busy) {
  if (AwaitedReturn* awaited = m_device.AwaitedFor(m_device.LinkName())) {
    // Both flags are reset so a retry starts with no recorded failure and no earlier success.
    awaited->failureRecorded = false;  // a new attempt
    awaited->programmed = false;
  }
  // Cleared so that an attempt whose bootloader showed nothing carries an empty message, not the
  // previous attempt's.
  m_lastMessage.clear();
  Programming programming;
  programming.result = ProgramInBootloader(m_device, m_client, image, progress, busy);
  programming.end = AttemptEnd::OfProgramming(programming.result, m_lastMessage);
  JX_DIAG(diag::kUpdaterWorkflow,
          m_device.LinkName() << ": programming "
                              << (programming.end ? "failed at step " + programming.end->step +
                                                        ": " + programming.end->message
                                                  : std::string("done, sealed")));
  if (programming.result == BootloaderStepResult::Programmed) {
    if (AwaitedReturn* awaited = m_device.AwaitedFor(m_device.LinkName())) {
      awaited->programmed = true;
    }
  }
  return programming;
}

bool UpdateSteps::BackInBootloader(bool seenAway, Clock::duration sinceRestart) {
  // An amplifier not yet seen away counts as back only once sinceRestart reaches kRestartGrace.
  return seenAway || sinceRestart >= DeviceAccess::kRestartGrace;
}

UpdateSteps::Confirmation UpdateSteps::Confirm(const std::string& imageVersion,
                                               const ReturnSetUp& setUp) {
  Confirmation confirmation;
  confirmation.version = m_device.Identity().firmwareVersion;
  // An empty reported version is never up to date, even against an empty imageVersion.
  confirmation.upToDate = !confirmation.version.empty() && confirmation.version == imageVersion;
  m_device.SetState(DeviceState::AppMode);
  ConfigureReturnedAmplifier(m_device, confirmation.upToDate, m_device.NeedsLegacyInit(),
                             setUp.commandFile, setUp.announce);
  if (setUp.rereadModel) {
    m_device.RereadModelName();
  }
  JX_DIAG(diag::kUpdaterWorkflow,
          m_device.LinkName() << ": back with version \"" << confirmation.version << "\", "
                              << (confirmation.upToDate ? "the image's"
                                                        : "not the image's " + imageVersion));
  // Without an awaited record, both flags stay false.
  if (const AwaitedReturn* awaited = m_device.Awaited()) {
    confirmation.programmed = awaited->programmed;
    confirmation.failureRecorded = awaited->failureRecorded;
  }
  return confirmation;
}

}  // namespace jx
