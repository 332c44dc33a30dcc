// The device status: which amplifier is connected, whether its firmware is due for an update,
// and how the strips are captioned and laid out for its model. Computed afresh by every status
// refresh from the connected port's record; the window only applies the result.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "desk_tables.h"
#include "port_info.h"
#include "strip_layout.h"

namespace korvane {

// The rule for a connected amplifier: an update is needed when it reports no firmware version
// or no firmware date (firmwareStamp 0), or when a KT210's firmware is older than 1 August 2013
// or an RV120's older than 1 September 2013. Model names compare exactly.
bool UpdateNeeded(const jx::amplifier::PortInfo& connected);

struct DeskLayout {
  bool connected = false;
  bool updateNeeded = false;
  // 8-bit bytes (the model name is the amplifier's; the window converts with the local codec):
  // "No Device Connected", or "<model> Device Connected" + ("\nFIRMWARE UPDATE NEEDED" when
  // needed).
  std::string statusText;
  bool showIdentity = false;    // "Firmware:"/"Hardware Rev:" and their values shown
  std::string firmwareVersion;  // the values to show (empty when disconnected)
  std::string hardwareRevision;
  std::array<jx::desk::StripLayout, jx::desk::kStrips> inputs;
  std::array<jx::desk::StripLayout, jx::desk::kStrips> outputs;
  // Connected: enable band faders, band labels, Bypass, Reset. Disconnected: leave them as
  // they are.
  bool enableTone = false;
};

// The status refresh's outcome for the connected port's record, or for no connection (null).
// Disconnected: input captions "Input 1".."Input 6", all strips shown, output captions unchanged.
// Connected: the strips as the model has them (jx::desk::ModelStripLayout).
DeskLayout ComputeDeskLayout(const jx::amplifier::PortInfo* connected);

}  // namespace korvane
