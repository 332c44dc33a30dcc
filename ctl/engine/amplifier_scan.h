// The amplifiers this program can reach: those the console's scan finds, and those it cannot
// open because another program holds them or because they run their bootloader (an update).
#pragma once

#include <string>
#include <vector>

#include "bridge_api.h"
#include "port_info.h"

namespace jx::ctl {

struct UnreachableAmplifier {
  std::string link;
  bool inBootloader = false;  // an update is under way
  bool held = false;          // another program holds it open
  bool silent = false;        // it opens but does not answer
};

struct AmplifierScan {
  std::vector<jx::amplifier::PortInfo> ports;  // as the console's scan lists them
  std::vector<UnreachableAmplifier> unreachable;

  // The index in `ports` of the amplifier with this link name; -1 when none.
  int Find(const std::string& link) const;
  const UnreachableAmplifier* FindUnreachable(const std::string& link) const;
};

// Scans as the console does, then lists the amplifiers the scan left out; through `bridge`.
AmplifierScan ScanAmplifiers(const jx::amplifier::BridgeApi& bridge);

// Why the amplifier cannot be used, in one line ("amplifier X is held by another program ...").
std::string UnreachableText(const UnreachableAmplifier& amplifier);

}  // namespace jx::ctl
