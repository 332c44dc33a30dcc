// How the desk's strips stand for an amplifier's model: which are shown, and the captions the
// model gives them. The console lays out its desk by it; jx740-ctl names the strips by it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "desk_tables.h"

namespace jx::desk {

struct StripLayout {
  std::optional<std::string> caption;  // nothing: the caption stays as it is
  bool shown = true;                   // shown and enabled, or hidden and disabled
};

struct StripLayouts {
  std::array<StripLayout, kStrips> inputs;
  std::array<StripLayout, kStrips> outputs;
};

// The strips of a connected amplifier of `model` (model names compare exactly): inputs
// "WBN700 Input", "Input 2 (TRS)".."Input 5 (TRS)" shown; input 6 "Input 6 (Network)" shown on a
// KT260 or KT235, otherwise hidden with its caption unchanged; output 1 "Speaker A" ("Speaker A &
// B" on a KT260, which has no output 2); outputs 2..5 shown and output 6 hidden, their captions
// unchanged.
StripLayouts ModelStripLayout(std::string_view model);

}  // namespace jx::desk
