/*
 * Finds amplifiers in two passes through `bridge`. A Link scan gives the ports it could reach.
 * Then ListAttached names every attached device, and each one the scan did not return is probed to
 * learn why. Find and FindUnreachable look up a link name in the two lists, and UnreachableText
 * turns a probe's flags into one line.
 */
#include "amplifier_scan.h"

#include "amplifier_listing.h"
#include "link.h"
#include "port_probe.h"

namespace jx::ctl {

using namespace jx::amplifier;

// Linear search by exact link name; the first match wins.
int AmplifierScan::Find(const std::string& link) const {
  for (std::size_t index = 0; index < ports.size(); ++index) {
    if (Text(ports[index].linkName) == link) {
      return static_cast<int>(index);
    }
  }
  return -1;
}

const UnreachableAmplifier* AmplifierScan::FindUnreachable(const std::string& link) const {
  for (const UnreachableAmplifier& amplifier : unreachable) {
    if (amplifier.link == link) {
      return &amplifier;
    }
  }
  return nullptr;
}

AmplifierScan ScanAmplifiers(const BridgeApi& bridge) {
  AmplifierScan scan;
  {
    Link link(bridge);
    link.ScanPorts();
    scan.ports = link.Ports();
  }
  for (const AttachedAmplifier& attached : ListAttached(bridge, Products::Any)) {
    // An amplifier the scan returned is reachable and is not probed.
    if (scan.Find(attached.link) >= 0) {
      continue;
    }
    UnreachableAmplifier amplifier;
    amplifier.link = attached.link;
    // A device in its bootloader is never opened.
    amplifier.inBootloader = attached.mode == ModeMark::Bootloader;
    if (!amplifier.inBootloader) {
      // An open that succeeds means the device opens but the scan did not return it, so it is
      // closed at once and counted silent. An I/O failure on open counts as held. Any other status
      // leaves every flag false.
      SI_HANDLE handle = nullptr;
      const SI_STATUS status = bridge.Open(attached.index, &handle);
      if (status == SI_SUCCESS) {
        bridge.Close(handle);
        amplifier.silent = true;
      } else {
        amplifier.held = status == SI_DEVICE_IO_FAILED;
      }
    }
    scan.unreachable.push_back(amplifier);
  }
  return scan;
}

std::string UnreachableText(const UnreachableAmplifier& amplifier) {
  const std::string who = "amplifier " + amplifier.link;
  // Flags are tested in this order: bootloader, held, silent; with all three false the text is
  // "cannot be opened".
  if (amplifier.inBootloader) {
    return who + " runs its bootloader: an update is under way";
  }
  if (amplifier.held) {
    return who + " is held by another program (an update under way?)";
  }
  if (amplifier.silent) {
    return who + " does not answer";
  }
  return who + " cannot be opened";
}

}  // namespace jx::ctl
