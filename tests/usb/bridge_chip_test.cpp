// The bridge chip's packet rules, without a bus: where a host transfer ends, and how device
// output fills the host's reads.
#include "bridge_chip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Transfers = std::vector<std::string>;

TEST(BridgeChipTest, AHostTransferEndsAtAShortOrZeroLengthPacket) {
  const std::string packet(64, 'p');
  const struct {
    const char* label;
    std::vector<std::pair<std::string, bool>> writes;  // bytes, zero-length packet flag
    Transfers ended;
  } kCases[] = {
      {"short", {{"$QDI:1\r\n", false}}, {"$QDI:1\r\n"}},
      {"whole packets wait", {{packet, false}}, {}},
      {"then a short one ends them", {{packet, false}, {"x", false}}, {packet + "x"}},
      {"or a zero-length packet", {{packet, false}, {"", false}}, {packet}},
      {"flagged zero-length packet", {{packet + packet, true}}, {packet + packet}},
      {"cut at the largest transfer",
       {{std::string(4096 + 64, 'b'), false}, {"", false}},
       {std::string(4096, 'b'), std::string(64, 'b')}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    jxsim::BridgeChip chip{jxsim::DeviceStrings{}};
    Transfers ended;
    for (const auto& [bytes, zero] : c.writes) {
      for (std::string& transfer : chip.BulkOut(bytes, zero)) {
        ended.push_back(std::move(transfer));
      }
    }
    EXPECT_EQ(ended, c.ended);
  }
}

TEST(BridgeChipTest, OutputFillsReadsUpToAShortPacketAndOnlyWhileTheLineIsOpen) {
  jxsim::BridgeChip chip{jxsim::DeviceStrings{}};
  const std::string setupOpen{0x40, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
  chip.Queue("dropped");  // nobody has the line open
  EXPECT_FALSE(chip.TakeIn(4096));
  ASSERT_FALSE(chip.Control(setupOpen, {}).stalled);
  chip.Queue(std::string(64, 'a'));  // whole packet: a zero-length one follows
  chip.Queue("bc");
  EXPECT_EQ(chip.TakeIn(4096), std::string(64, 'a'));
  EXPECT_EQ(chip.TakeIn(4096), "bc");
  EXPECT_FALSE(chip.TakeIn(4096));
  chip.Queue(std::string(200, 'z'));
  EXPECT_EQ(chip.TakeIn(128), std::string(128, 'z'));  // a read of two packets is full
  EXPECT_EQ(chip.TakeIn(128), std::string(72, 'z'));
}

}  // namespace
