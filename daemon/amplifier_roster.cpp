/*
 * Keeps the list of followed amplifiers in step with the bridge's listing. Refresh first drops
 * each known entry whose link name and mode are no longer listed, telling the listener. It then
 * examines each listed link not yet known and tells it as arrived. Examine is the only place a
 * device is opened here.
 */
#include "amplifier_roster.h"

#include <algorithm>

#include "port_probe.h"

namespace jx::daemon {

using amplifier::AttachedAmplifier;
using amplifier::ModeMark;

AmplifierRoster::AmplifierRoster(const amplifier::BridgeApi& bridge, Listener listener)
    : m_bridge(bridge), m_listener(std::move(listener)) {}

const FollowedAmplifier* AmplifierRoster::Find(const std::string& link) const {
  const auto found = std::find_if(m_amplifiers.begin(), m_amplifiers.end(),
                                  [&](const FollowedAmplifier& a) { return a.link == link; });
  return found == m_amplifiers.end() ? nullptr : &*found;
}

void AmplifierRoster::Refresh() {
  const std::vector<AttachedAmplifier> attached =
      amplifier::ListAttached(m_bridge, amplifier::Products::Any);
  // A known entry stays only when the same link name is listed in the same mode. A mode change
  // counts as leaving, and the second loop adds it back as new.
  const auto stillThere = [&](const FollowedAmplifier& known) {
    return std::any_of(attached.begin(), attached.end(), [&](const AttachedAmplifier& a) {
      return a.link == known.link && a.mode == known.mode;
    });
  };
  for (auto it = m_amplifiers.begin(); it != m_amplifiers.end();) {
    if (stillThere(*it)) {
      ++it;
      continue;
    }
    // Moved out before erase, so the listener still gets the entry as it was known.
    const FollowedAmplifier gone = std::move(*it);
    it = m_amplifiers.erase(it);
    if (m_listener.left)
      m_listener.left(gone);
  }
  for (const AttachedAmplifier& a : attached) {
    if (Find(a.link) != nullptr)
      continue;
    m_amplifiers.push_back(Examine(a));
    if (m_listener.arrived)
      m_listener.arrived(m_amplifiers.back());
  }
}

FollowedAmplifier AmplifierRoster::Examine(const AttachedAmplifier& attached) {
  FollowedAmplifier amplifier;
  amplifier.link = attached.link;
  amplifier.mode = attached.mode;
  // A bootloader is not probed: it keeps an empty identity and neither flag.
  if (attached.mode == ModeMark::Bootloader)
    return amplifier;
  amplifier::PortProbe probe(m_bridge, m_usbLock);
  if (std::optional<amplifier::PortInfo> port = probe.Probe(attached.index)) {
    amplifier.identity = std::move(port->identity);
    return amplifier;
  }
  // Not identified: held by another program, or open but silent.
  SI_HANDLE handle = nullptr;
  const SI_STATUS status = m_bridge.Open(attached.index, &handle);
  if (status == SI_SUCCESS) {
    m_bridge.Close(handle);
    amplifier.silent = true;
  } else {
    // Only SI_DEVICE_IO_FAILED marks it held; any other failure leaves both flags false.
    amplifier.held = status == SI_DEVICE_IO_FAILED;
  }
  return amplifier;
}

}  // namespace jx::daemon
