// The desk's dimensions and the tables that turn fader positions into decibels. Input and
// output strips share the level table; the amplifier sends and receives positions, never dB.
#pragma once

#include <array>
#include <string>

namespace jx::desk {

inline constexpr int kStrips = 6;           // input strips, and output strips
inline constexpr int kBands = 5;            // tone bands
inline constexpr int kLevelPositions = 23;  // fader positions 0..22, 0 at the top
inline constexpr int kTonePositions = 11;   // band positions 0..10, 5 is flat

// dB by fader position: 2 dB steps down to -32, 4 dB steps down to -48, then -60 and -72.
extern const std::array<int, kLevelPositions> kLevelTable;
// dB by band position: +10 at the top, 0 at position 5, -10 at the bottom.
extern const std::array<int, kTonePositions> kToneTable;

// A strip's level text: kLevelTable[position] as a signed decimal without unit ("-72", "0").
// The caller keeps position within 0..22.
std::string LevelText(int position);

}  // namespace jx::desk
