/*
 * Checks the CRC-16/KERMIT routine against its catalogue check value and against an all-zero page.
 * Also checks that the controller table finds rows only for device codes 0x81 to 0x86, each with
 * its expected signature page.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "controller_table.h"
#include "page_crc.h"

namespace jx {
namespace {

TEST(Crc16Kermit, CatalogueCheckValueAndZeroPage) {
  constexpr std::string_view kCheck = "123456789";
  // 0x2189 is the published check value of CRC-16/KERMIT for the ASCII text "123456789".
  EXPECT_EQ(Crc16Kermit({reinterpret_cast<const uint8_t*>(kCheck.data()), kCheck.size()}), 0x2189);
  // With a zero start value and no final XOR, a page of zeros gives a CRC of 0, while a page of
  // 0xFF bytes must not.
  EXPECT_EQ(Crc16Kermit(std::vector<uint8_t>(512, 0)), 0);
  EXPECT_NE(Crc16Kermit(std::vector<uint8_t>(512, 0xFF)), 0);
}

TEST(ControllerTable, AcceptsOnlyTheSupportedCodes) {
  struct Case {
    uint8_t code;
    std::optional<uint8_t> signaturePage;
  };
  // Each supported code is paired with its signature page; the neighbours 0x80 and 0x87, and the
  // extremes 0x00 and 0xFF, must not be found.
  for (const Case c : {Case{0x00, {}}, Case{0x01, {}}, Case{0x80, {}}, Case{0x81, 29},
                       Case{0x82, 29}, Case{0x83, 62}, Case{0x84, 124}, Case{0x85, 62},
                       Case{0x86, 124}, Case{0x87, {}}, Case{0xFF, {}}}) {
    const auto row = FindController(c.code);
    // The row must be found exactly when a signature page is expected.
    ASSERT_EQ(row.has_value(), c.signaturePage.has_value()) << int(c.code);
    if (row) {
      EXPECT_EQ(row->signaturePage, *c.signaturePage) << int(c.code);
      // The row found must carry the code it was looked up by.
      EXPECT_EQ(row->deviceCode, c.code);
    }
  }
}

}  // namespace
}  // namespace jx
