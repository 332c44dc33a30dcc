// Tables as the command-line programs print them.
#include "table.h"

#include <gtest/gtest.h>

namespace jx::cli {
namespace {

// Each column is as wide as its widest cell plus two spaces: "a-long-name" has 11 characters, so
// LINK is padded to 13, and the empty MODEL cell leaves nothing after "boot".
TEST(TableText, PadsEachColumnToItsWidestCellAndDropsTrailingSpaces) {
  const std::vector<std::vector<std::string>> rows{
      {"LINK", "MODE", "MODEL"}, {"amp1", "application", "KT260"}, {"a-long-name", "boot", ""}};
  EXPECT_EQ(TableText(rows),
            "LINK         MODE         MODEL\n"
            "amp1         application  KT260\n"
            "a-long-name  boot\n");
}

TEST(TableText, KeepsMinimumWidthsAndAlignsNumbersRight) {
  const std::vector<std::vector<std::string>> rows{
      {"#", "LEVEL", "MUTE"}, {"1", "-20 dB", "off"}, {"12", "0 dB", "on"}};
  // By the expected text, the first column is at least 3 wide and LEVEL is right-aligned in 8,
  // with one space between columns: "1" becomes "1   ", followed by "  -20 dB".
  EXPECT_EQ(TableText(rows, 1, {{3}, {8, true}}),
            "#      LEVEL MUTE\n"
            "1     -20 dB off\n"
            "12      0 dB on\n");
}

}  // namespace
}  // namespace jx::cli
