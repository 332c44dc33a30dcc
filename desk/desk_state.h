// What a configuration file holds: the desk's fader positions and boxes, as the console shows
// them. Positions index the level and tone tables; the file itself carries decibels.
#pragma once

#include <array>

#include "desk_tables.h"

namespace jx::desk {

struct StripState {
  int position = kLevelPositions - 1;  // 0..22
  bool muted = false;
  bool operator==(const StripState&) const = default;
};

struct DeskState {
  std::array<StripState, kStrips> inputs{};
  std::array<StripState, kStrips> outputs{};
  bool bypass = false;
  std::array<int, kBands> bands{5, 5, 5, 5, 5};  // 0..10, 5 is flat
  bool operator==(const DeskState&) const = default;
};

// The band labels in file order; the amplifier's bands 1 to 5.
inline constexpr std::array<const char*, kBands> kBandLabels{"250", "500", "1K", "4K", "8K"};

}  // namespace jx::desk
