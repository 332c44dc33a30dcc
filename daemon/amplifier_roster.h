// The amplifiers attached now, as the service follows them: each one's link name, mode, identity
// and whether another program holds it. Refresh lists the bridge's devices (without opening any
// known one again) and reads the identity of each newcomer in its application: it opens it for
// the probe (about 0.2 s; 2 s for one that never answers) and lets it go at once, so a program
// that wants it a moment later gets it. One it cannot open is held by another program.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "amplifier_listing.h"
#include "bridge_api.h"
#include "identity.h"

namespace jx::daemon {

struct FollowedAmplifier {
  std::string link;
  amplifier::ModeMark mode = amplifier::ModeMark::Other;
  amplifier::Identity identity;  // banner and model from the probe; empty in the bootloader
  bool held = false;             // another program held it when it came
  bool silent = false;           // it opened but never answered the probe
};

class AmplifierRoster {
 public:
  struct Listener {
    std::function<void(const FollowedAmplifier&)> arrived;
    std::function<void(const FollowedAmplifier&)> left;  // as it was known
  };

  AmplifierRoster(const amplifier::BridgeApi& bridge, Listener listener);

  // Lists the bridge's devices and tells every arrival and departure since the last call. An
  // amplifier that comes back under its link name in another mode (into or out of its
  // bootloader) is told as a departure and an arrival.
  void Refresh();

  const std::vector<FollowedAmplifier>& Amplifiers() const { return m_amplifiers; }
  // The amplifier of that link name; null when none is attached.
  const FollowedAmplifier* Find(const std::string& link) const;

 private:
  FollowedAmplifier Examine(const amplifier::AttachedAmplifier& attached);

  amplifier::BridgeApi m_bridge;
  Listener m_listener;
  std::mutex m_usbLock;  // the probe's; the roster runs on one thread
  std::vector<FollowedAmplifier> m_amplifiers;
};

}  // namespace jx::daemon
