/*
 * Checks how the desk is laid out for the amplifier on the port. Each ModelCase becomes a port
 * record, which is passed to UpdateNeeded and ComputeDeskLayout; the layout's status text,
 * identity fields, strip visibility and captions are then compared with the case. The
 * parameterised suite covers the firmware date limit of each model, the models with the network
 * input or the two-speaker output, a missing version or date, and names that match a model only
 * when case is ignored. A separate test checks the layout with no record at all.
 */
#include "device_status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "firmware_date.h"

namespace korvane {

using namespace jx::amplifier;

using namespace jx::desk;

namespace {

// One row per connected amplifier: its identity, the expected update flag and status text, and
// which strips are shown and how output 1 is captioned.
struct ModelCase {
  const char* model;
  const char* version;
  uint64_t stamp;  // 0: no firmware date known
  bool updateNeeded;
  std::string statusText;
  bool input6Shown;
  std::string output1Caption;
  bool output2Shown;
  bool output6Shown;
};

// Names each parameter readably in the test output, instead of showing the struct's raw bytes.
void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << c.model << " '" << c.version << "' stamp " << c.stamp;
}

class DeskLayoutTest : public testing::TestWithParam<ModelCase> {};

TEST_P(DeskLayoutTest, FollowsTheConnectedModel) {
  const ModelCase& c = GetParam();
  PortInfo record;
  record.kind = PortInfo::kUsbDevice;
  record.identity.modelName = c.model;
  record.identity.firmwareVersion = c.version;
  // The hardware revision is fixed so the test can check that the layout copies it through
  // unchanged.
  record.identity.hardwareRevision = "C";
  record.firmwareStamp = c.stamp;

  EXPECT_EQ(UpdateNeeded(record), c.updateNeeded);
  // The same record gives the layout, whose updateNeeded must agree with the UpdateNeeded result
  // above.
  const DeskLayout layout = ComputeDeskLayout(&record);
  EXPECT_TRUE(layout.connected);
  EXPECT_EQ(layout.updateNeeded, c.updateNeeded);
  EXPECT_EQ(layout.statusText, c.statusText);
  EXPECT_TRUE(layout.showIdentity);
  EXPECT_EQ(layout.firmwareVersion, c.version);
  EXPECT_EQ(layout.hardwareRevision, "C");
  EXPECT_TRUE(layout.enableTone);

  // Inputs 1 to 5 are the same on every model; input 6 keeps its caption when it goes.
  const char* inputs[] = {"WBN700 Input", "Input 2 (TRS)", "Input 3 (TRS)", "Input 4 (TRS)",
                          "Input 5 (TRS)"};
  for (int strip = 0; strip < 5; ++strip) {
    EXPECT_EQ(layout.inputs[strip].caption, inputs[strip]);
    EXPECT_TRUE(layout.inputs[strip].shown) << "input " << strip + 1;
  }
  EXPECT_EQ(layout.inputs[5].shown, c.input6Shown);
  // A hidden input 6 has no caption at all, not an empty one.
  EXPECT_EQ(layout.inputs[5].caption,
            c.input6Shown ? std::optional<std::string>("Input 6 (Network)") : std::nullopt);

  // Only output 1 is captioned; outputs 3 to 5 are always there.
  EXPECT_EQ(layout.outputs[0].caption, c.output1Caption);
  EXPECT_TRUE(layout.outputs[0].shown);
  EXPECT_EQ(layout.outputs[1].shown, c.output2Shown);
  EXPECT_EQ(layout.outputs[5].shown, c.output6Shown);
  // The loop starts at strip 1 because output 1's caption was checked above. Outputs 2 and 6 vary
  // with the model, so only outputs 3 to 5 are required to be shown.
  for (int strip = 1; strip < kStrips; ++strip) {
    EXPECT_EQ(layout.outputs[strip].caption, std::nullopt) << "output " << strip + 1;
    if (strip >= 2 && strip <= 4) {
      EXPECT_TRUE(layout.outputs[strip].shown) << "output " << strip + 1;
    }
  }
}

// Added as a second line of the status text whenever an update is needed.
const std::string kWarning = "\nFIRMWARE UPDATE NEEDED";
// kLongAgo comes before every date limit in these cases and is used where a model has no limit;
// kRecent comes after every limit.
const uint64_t kLongAgo = FileTimeOf(2001, 1, 1);
const uint64_t kRecent = FileTimeOf(2024, 6, 11);

// The first good date is 1 Aug 2013 for KT210 and 1 Sep 2013 for RV120, so 31 Jul and 31 Aug warn.
// Lowercase kt210 on 31 Jul 2013 does not warn, and kt260 gets neither the network input nor
// "Speaker A & B": model names match only exactly.
INSTANTIATE_TEST_SUITE_P(
    Models, DeskLayoutTest,
    testing::ValuesIn(std::vector<ModelCase>{
        // Firmware older than its model needs: the day before the first good date warns.
        {"KT210", "1.0", FileTimeOf(2013, 7, 31), true, "KT210 Device Connected" + kWarning, false,
         "Speaker A", true, false},
        {"KT210", "1.0", FileTimeOf(2013, 8, 1), false, "KT210 Device Connected", false,
         "Speaker A", true, false},
        {"RV120", "1.0", FileTimeOf(2013, 8, 31), true, "RV120 Device Connected" + kWarning, false,
         "Speaker A", true, false},
        {"RV120", "1.0", FileTimeOf(2013, 9, 1), false, "RV120 Device Connected", false,
         "Speaker A", true, false},
        // KT235 and KT260 have no date limit; they carry the network input.
        {"KT235", "1.0", kLongAgo, false, "KT235 Device Connected", true, "Speaker A", true, false},
        {"KT260", "1.0", kLongAgo, false, "KT260 Device Connected", true, "Speaker A & B", false,
         false},
        // No version or no date: every model warns.
        {"KT260", "", kRecent, true, "KT260 Device Connected" + kWarning, true, "Speaker A & B",
         false, false},
        {"KT235", "2024.06.11.0900", 0, true, "KT235 Device Connected" + kWarning, true,
         "Speaker A", true, false},
        {"KT210", "", kRecent, true, "KT210 Device Connected" + kWarning, false, "Speaker A", true,
         false},
        // The family name and names that differ in case are models like any other.
        {"JX740", "1.0", kLongAgo, false, "JX740 Device Connected", false, "Speaker A", true,
         false},
        {"kt260", "1.0", kLongAgo, false, "kt260 Device Connected", false, "Speaker A", true,
         false},
        {"kt210", "1.0", FileTimeOf(2013, 7, 31), false, "kt210 Device Connected", false,
         "Speaker A", true, false},
    }));

// With no record, the identity is hidden, the tone controls are off, and every one of the kStrips
// inputs takes a plain "Input n" caption.
TEST(DeskLayout, DisconnectedShowsEveryStripAndLeavesOutputCaptions) {
  const DeskLayout layout = ComputeDeskLayout(nullptr);
  EXPECT_FALSE(layout.connected);
  EXPECT_FALSE(layout.updateNeeded);
  EXPECT_EQ(layout.statusText, "No Device Connected");
  EXPECT_FALSE(layout.showIdentity);
  EXPECT_EQ(layout.firmwareVersion, "");
  EXPECT_EQ(layout.hardwareRevision, "");
  EXPECT_FALSE(layout.enableTone);
  for (int strip = 0; strip < kStrips; ++strip) {
    EXPECT_EQ(layout.inputs[strip].caption, "Input " + std::to_string(strip + 1));
    EXPECT_TRUE(layout.inputs[strip].shown) << "input " << strip + 1;
    // After a KT260 this brings output 2 back and keeps "Speaker A & B" on output 1.
    EXPECT_EQ(layout.outputs[strip].caption, std::nullopt) << "output " << strip + 1;
    EXPECT_TRUE(layout.outputs[strip].shown) << "output " << strip + 1;
  }
}

}  // namespace
}  // namespace korvane
