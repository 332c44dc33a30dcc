// The names the console shows on its strips for a connected amplifier's model, for programs
// that name the strips as the console does.
#pragma once

#include <array>
#include <string>

#include "desk_tables.h"
#include "port_info.h"

namespace korvane {

struct StripName {
  std::string name;
  bool shown = true;  // false: the console hides the strip for this model
};

struct DeskNames {
  std::array<StripName, jx::desk::kStrips> inputs;
  std::array<StripName, jx::desk::kStrips> outputs;
};

// The captions of the device-status refresh for `connected` (ComputeDeskLayout); a strip whose
// caption the refresh leaves alone keeps the window's own: "Input 6" for the sixth input, and
// "Speaker B", "Remote Cntrl 1", "Remote Cntrl 2", "Line Out", "IP Audio Out" for outputs 2 to 6.
DeskNames NamesFor(const jx::amplifier::PortInfo& connected);

}  // namespace korvane
