#include "desk_requests.h"

#include <vector>

#include "amplifier_listing.h"
#include "direct_amplifier.h"
#include "port_info.h"
#include "printable.h"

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
  for (const amplifier::AttachedAmplifier& attached :
       amplifier::ListAttached(bridge, amplifier::Products::Any)) {
    if (attached.link != amplifier.link)
      continue;
    if (attached.mode == ModeMark::Bootloader) {
      *why =
          Failure(DeskRequests::kUnavailable, who + " runs its bootloader: an update is under way");
      return false;
    }
    PortInfo port;
    port.kind = PortInfo::kUsbDevice;
    port.deviceIndex = static_cast<uint16_t>(attached.index);
    amplifier::SetText(port.linkName, attached.link);
    port.identity = amplifier.identity;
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

}  // namespace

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
