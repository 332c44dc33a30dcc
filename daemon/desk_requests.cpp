/*
 * Carries out each client request on one amplifier through a local DirectAmplifier made for that
 * request alone. OpenFor finds the link name in a fresh bridge listing and opens it. Checks that
 * need no device (the control and its range, the path, the file) come first, so a refused request
 * never opens the amplifier. Save is built on Read, and Apply reads the desk before sending its
 * change. Each failure fills `why` with a D-Bus error name and a text whose outside parts pass
 * through Printable.
 */
#include "desk_requests.h"

#include <vector>

#include "amplifier_listing.h"
#include "configuration_reader.h"
#include "configuration_writer.h"
#include "direct_amplifier.h"
#include "port_info.h"
#include "printable.h"
#include "safe_save.h"

namespace jx::daemon {

using amplifier::ModeMark;
using amplifier::PortInfo;
using desk_link::DirectAmplifier;

namespace {

RequestFailure Failure(const char* name, std::string text) {
  return {name, std::move(text)};
}

// Opens the amplifier of that link name as the bridge lists it now.
bool OpenFor(DirectAmplifier& direct, const amplifier::BridgeApi& bridge,
             const FollowedAmplifier& amplifier, RequestFailure* why) {
  const std::string who = "amplifier " + cli::Printable(amplifier.link);
  // FollowedAmplifier keeps no device index, so the link name is looked up in a fresh listing to
  // find it; the first match decides.
  for (const amplifier::AttachedAmplifier& attached :
       amplifier::ListAttached(bridge, amplifier::Products::Any)) {
    if (attached.link != amplifier.link)
      continue;
    if (attached.mode == ModeMark::Bootloader) {
      *why =
          Failure(DeskRequests::kUnavailable, who + " runs its bootloader: an update is under way");
      return false;
    }
    // The port is built from the fresh listing's index and link name, plus the identity read at
    // arrival.
    PortInfo port;
    port.kind = PortInfo::kUsbDevice;
    port.deviceIndex = static_cast<uint16_t>(attached.index);
    amplifier::SetText(port.linkName, attached.link);
    port.identity = amplifier.identity;
    // Any failed open is reported as held by another program.
    if (!direct.Open({port}, 0)) {
      *why = Failure(DeskRequests::kUnavailable,
                     who + " is held by another program (the console, an update?)");
      return false;
    }
    return true;
  }
  *why = Failure(DeskRequests::kUnavailable, who + " has left");
  return false;
}

// A relative name would be taken from the service's own working folder, not the caller's.
bool IsAbsolute(const std::string& path, RequestFailure* why) {
  // An empty path fails too: "conf.jxcx" and "" give kInvalid, while "/tmp/a.jxcx" passes.
  if (!path.empty() && path.front() == '/')
    return true;
  *why = Failure(DeskRequests::kInvalid,
                 "the file must be named by an absolute path: " + cli::Printable(path));
  return false;
}

}  // namespace

bool DeskRequests::Load(const FollowedAmplifier& amplifier, const std::string& path,
                        RequestFailure* why) {
  if (!IsAbsolute(path, why))
    return false;
  desk::ConfigurationReader reader;
  const desk::LoadOutcome outcome = reader.ReadFile(path);
  // The file is read and checked before any open, so a bad file never reaches the amplifier.
  if (outcome != desk::LoadOutcome::kLoaded) {
    *why = Failure(kFile, cli::Printable(path) + ": " + desk::LoadFailureText(outcome));
    return false;
  }
  DirectAmplifier direct(m_bridge);
  if (!OpenFor(direct, m_bridge, amplifier, why))
    return false;
  // The count of commands left unconfirmed: 0 means done, and 2 gives "did not confirm 2
  // commands".
  const int unconfirmed = direct.Load(reader.Staged());
  if (unconfirmed > 0) {
    *why = Failure(kNotConfirmed, "amplifier " + cli::Printable(amplifier.link) +
                                      " did not confirm " + std::to_string(unconfirmed) +
                                      (unconfirmed == 1 ? " command" : " commands"));
    return false;
  }
  return true;
}

bool DeskRequests::Save(const FollowedAmplifier& amplifier, const std::string& path,
                        RequestFailure* why) {
  if (!IsAbsolute(path, why))
    return false;
  // Read fills `why` itself on failure, so Save adds only the file step.
  const std::optional<desk::DeskState> desk = Read(amplifier, why);
  if (!desk)
    return false;
  const jxsave::SaveOutcome outcome = jxsave::SaveFileSafely(path, desk::ConfigurationText(*desk));
  if (!outcome.saved) {
    *why = Failure(kFile, cli::Printable(path) + ": " + outcome.failure);
    return false;
  }
  return true;
}

std::optional<desk::DeskState> DeskRequests::Read(const FollowedAmplifier& amplifier,
                                                  RequestFailure* why) {
  DirectAmplifier direct(m_bridge);
  if (!OpenFor(direct, m_bridge, amplifier, why))
    return std::nullopt;
  if (!direct.ReadDesk()) {
    *why = Failure(kNotConfirmed,
                   "amplifier " + cli::Printable(amplifier.link) + " did not report its desk");
    return std::nullopt;
  }
  return direct.Desk();
}

bool DeskRequests::Apply(const FollowedAmplifier& amplifier, const std::string& control, int index,
                         int value, RequestFailure* why) {
  // Name and range are checked before the bridge is even listed; either failure returns kInvalid.
  const std::optional<desk::DeskControl> known = desk::ControlFromName(control);
  if (!known) {
    *why = Failure(kInvalid, "no control is called " + cli::Printable(control));
    return false;
  }
  const desk::DeskChange change{*known, index, value};
  if (!desk::IsValid(change)) {
    *why = Failure(kInvalid, cli::Printable(control) + " " + std::to_string(index) +
                                 " has no value " + std::to_string(value));
    return false;
  }
  DirectAmplifier direct(m_bridge);
  if (!OpenFor(direct, m_bridge, amplifier, why))
    return false;
  // Apply is called only after ReadDesk succeeds; a failed read is reported as the desk not
  // reported, not as the change refused.
  if (!direct.ReadDesk()) {
    *why = Failure(kNotConfirmed,
                   "amplifier " + cli::Printable(amplifier.link) + " did not report its desk");
    return false;
  }
  if (!direct.Apply(change)) {
    *why = Failure(kNotConfirmed,
                   "amplifier " + cli::Printable(amplifier.link) + " did not confirm the change");
    return false;
  }
  return true;
}

}  // namespace jx::daemon
