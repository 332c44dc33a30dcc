/*
 * Defines the position-to-decibel tables declared in the header and formats a fader position's
 * level text from the level table.
 */
#include "desk_tables.h"

namespace jx::desk {

const std::array<int, kLevelPositions> kLevelTable = {0,   -2,  -4,  -6,  -8,  -10, -12, -14,
                                                      -16, -18, -20, -22, -24, -26, -28, -30,
                                                      -32, -36, -40, -44, -48, -60, -72};

const std::array<int, kTonePositions> kToneTable = {10, 8, 6, 4, 2, 0, -2, -4, -6, -8, -10};

std::string LevelText(int position) {
  // No range check here: the caller's 0..22 is the only guard on the index.
  return std::to_string(kLevelTable[position]);
}

}  // namespace jx::desk
