// The names the console shows on its strips for an amplifier's model, for programs that name
// the strips as the console does.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "desk_tables.h"

namespace jx::desk {

struct StripName {
  std::string name;
  bool shown = true;  // false: the console hides the strip for this model
};

struct DeskNames {
  std::array<StripName, kStrips> inputs;
  std::array<StripName, kStrips> outputs;
};

// The captions of a connected amplifier of `model` (ModelStripLayout); a strip whose caption
// the model leaves alone keeps the console's own: "Input 6" for the sixth input, and
// "Speaker B", "Remote Cntrl 1", "Remote Cntrl 2", "Line Out", "IP Audio Out" for outputs 2 to 6.
DeskNames NamesFor(std::string_view model);

}  // namespace jx::desk
