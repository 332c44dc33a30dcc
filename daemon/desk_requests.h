// The desk of one attached amplifier, asked for by a client of the service: the amplifier is
// opened for the request alone, on a link of the service's own, and let go as soon as the
// request is answered, so that the console, jx740-ctl and the updaters get it as before.
#pragma once

#include <optional>
#include <string>

#include "amplifier_roster.h"
#include "bridge_api.h"
#include "desk_change.h"
#include "desk_state.h"

namespace jx::daemon {

// Why a request was not done; `name` is the D-Bus error's name.
struct RequestFailure {
  const char* name = nullptr;
  std::string text;
};

class DeskRequests {
 public:
  static constexpr const char* kInvalid = "org.freedesktop.DBus.Error.InvalidArgs";
  static constexpr const char* kUnavailable = "org.jx740.Daemon.Error.Unavailable";
  static constexpr const char* kNotConfirmed = "org.jx740.Daemon.Error.NotConfirmed";
  static constexpr const char* kFile = "org.jx740.Daemon.Error.File";

  explicit DeskRequests(const amplifier::BridgeApi& bridge) : m_bridge(bridge) {}

  // The amplifier's desk as it reports it ("$LPS:0").
  std::optional<desk::DeskState> Read(const FollowedAmplifier& amplifier, RequestFailure* why);
  // Reads the desk, then sends `change` for it; done when the amplifier confirmed every command.
  // A change that names no control or is out of its range is refused before anything is opened.
  bool Apply(const FollowedAmplifier& amplifier, const std::string& control, int index, int value,
             RequestFailure* why);
  // Sends the configuration file at `path` (an absolute file name's bytes, used exactly as
  // given) as the console's Open does; done when the amplifier confirmed every command. A file
  // that cannot be read is refused before anything is opened.
  bool Load(const FollowedAmplifier& amplifier, const std::string& path, RequestFailure* why);
  // Reads the desk and saves it at `path` (absolute, used as given) as the console saves it.
  bool Save(const FollowedAmplifier& amplifier, const std::string& path, RequestFailure* why);

 private:
  amplifier::BridgeApi m_bridge;
};

}  // namespace jx::daemon
