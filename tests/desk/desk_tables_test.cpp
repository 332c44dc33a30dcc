/*
 * Checks, position by position, that the level table and its text form give the same dB scale, and
 * that the tone table runs from +10 down to -10.
 */
#include "desk_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace korvane {

using namespace jx::desk;

namespace {

TEST(DeskTables, LevelTextAndToneOfEveryPosition) {
  // 2 dB steps to -32, 4 dB steps to -48, then -60 and -72 at the bottom.
  const std::array<std::string, kLevelPositions> levels = {
      "0",   "-2",  "-4",  "-6",  "-8",  "-10", "-12", "-14", "-16", "-18", "-20", "-22",
      "-24", "-26", "-28", "-30", "-32", "-36", "-40", "-44", "-48", "-60", "-72"};
  for (int position = 0; position < kLevelPositions; ++position) {
    EXPECT_EQ(LevelText(position), levels[position]) << "position " << position;
    // The integer table is checked through std::to_string against the same strings, so it must
    // agree with LevelText: position 17 must hold -36.
    EXPECT_EQ(std::to_string(kLevelTable[position]), levels[position]) << "position " << position;
  }

  // Eleven positions in 2 dB steps, with +10 at position 0 and 0 at the middle position 5.
  const std::array<int, kTonePositions> tones = {10, 8, 6, 4, 2, 0, -2, -4, -6, -8, -10};
  EXPECT_EQ(kToneTable, tones);
}

}  // namespace
}  // namespace korvane
