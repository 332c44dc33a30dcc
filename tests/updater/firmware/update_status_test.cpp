// What the updater window shows, and whether Update may be pressed, over the amplifier's state,
// the two versions and the re-update option.
#include <gtest/gtest.h>

#include "update_status.h"

namespace jx {

using amplifier::DeviceState;
using amplifier::Identity;
namespace {

TEST(UpdateStatus, FollowsTheAmplifierTheVersionsAndTheOption) {
  constexpr const char* kFile = "2025.02.20.1138";
  constexpr const char* kOlder = "2024.06.11.0900";
  struct Case {
    const char* label;
    bool open;
    DeviceState state;
    const char* version;  // the amplifier's
    const char* file;
    bool reUpdate;
    const char* status;
    bool upToDate;
    bool updateEnabled;
  } cases[] = {
      {"nothing there", false, DeviceState::NoDevice, "", kFile, false, "No Device", false, false},
      {"gone after Update", false, DeviceState::AwaitReturn, "", kFile, false, "Waiting...", false,
       false},
      {"gone while in its bootloader", false, DeviceState::BootMode, "", kFile, false, "Waiting...",
       false, false},
      {"same version", true, DeviceState::AppMode, kFile, kFile, false, "Updated", true, false},
      {"same version, re-update allowed", true, DeviceState::AppMode, kFile, kFile, true, "Updated",
       true, true},
      {"older version", true, DeviceState::AppMode, kOlder, kFile, false, "Not Updated", false,
       true},
      {"no version, application", true, DeviceState::AppMode, "", kFile, false, "Unknown", false,
       true},
      {"no version, bootloader", true, DeviceState::BootMode, "", kFile, false, "Writing...", false,
       false},
      {"older version, bootloader", true, DeviceState::BootMode, kOlder, kFile, false,
       "Not Updated", false, false},
      // An unreadable file and a silent amplifier are not the same version; and nothing is
      // offered that cannot be written.
      {"unreadable file, silent amplifier", true, DeviceState::AppMode, "", "", false, "Unknown",
       false, false},
      {"unreadable file, amplifier with a version", true, DeviceState::AppMode, kOlder, "", false,
       "Not Updated", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Identity identity;
    identity.firmwareVersion = c.version;
    const std::string problem = *c.file != '\0' ? "" : "JX740.hex: no such file";
    const UpdateStatus shown =
        ComputeUpdateStatus(c.open, c.state, identity, c.file, c.reUpdate, problem);
    EXPECT_EQ(shown.status, c.status);
    EXPECT_EQ(shown.upToDate, c.upToDate);
    EXPECT_EQ(shown.updateEnabled, c.updateEnabled);
    EXPECT_EQ(shown.available, c.file);
    EXPECT_EQ(shown.detectedLabel, c.open && *c.version != '\0' ? "Detected:" : "");
  }
}

// A file whose tags were read but whose image is broken, or one without a version tag, shows
// its version beside the problem, and offers nothing, also with an amplifier of that version
// (still shown up to date: the version display keeps its rule).
TEST(UpdateStatus, AFileWithAProblemIsNotOffered) {
  const std::string broken = "JX740.hex line 12: record checksum does not match";
  const std::string untagged = "JX740.hex: no FW_VERSION tag, so an update could not be confirmed";
  struct Case {
    const char* amplifier;
    const char* file;
    const std::string& problem;
    const char* status;
  } cases[] = {
      {"2024.06.11.0900", "2025.02.20.1138", broken, "Not Updated"},
      {"2025.02.20.1138", "2025.02.20.1138", broken, "Updated"},
      {"2024.06.11.0900", "", untagged, "Not Updated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    Identity identity;
    identity.firmwareVersion = c.amplifier;
    const UpdateStatus shown =
        ComputeUpdateStatus(true, DeviceState::AppMode, identity, c.file, true, c.problem);
    EXPECT_EQ(shown.available, c.file);
    EXPECT_EQ(shown.status, c.status);
    EXPECT_EQ(shown.fileProblem, c.problem);
    EXPECT_FALSE(shown.updateEnabled);
  }
  const UpdateStatus closed =
      ComputeUpdateStatus(false, DeviceState::NoDevice, {}, "2025.02.20.1138", false, broken);
  EXPECT_EQ(closed.fileProblem, broken);
}

TEST(UpdateStatus, ModelAndDateLinesOnlyWhileTheAmplifierNamesThem) {
  Identity identity;
  identity.firmwareVersion = "2024.06.11.0900";
  identity.firmwareDate = "Jun 11 2024";
  identity.firmwareTime = "09:00:00";
  identity.hardwareRevision = "C";
  EXPECT_EQ(ComputeUpdateStatus(true, DeviceState::AppMode, identity, "x", false, "").modelLine,
            "");
  identity.modelName = "KT260";
  const UpdateStatus shown =
      ComputeUpdateStatus(true, DeviceState::AppMode, identity, "x", false, "");
  EXPECT_EQ(shown.modelLine, "Model KT260, Rev C");
  EXPECT_EQ(shown.dateLine, "Jun 11 2024 09:00:00");
  EXPECT_EQ(shown.detected, "2024.06.11.0900");
  const UpdateStatus closed =
      ComputeUpdateStatus(false, DeviceState::NoDevice, identity, "x", false, "");
  EXPECT_EQ(closed.modelLine, "");
  EXPECT_EQ(closed.dateLine, "");
  EXPECT_EQ(closed.detected, "");
}

}  // namespace
}  // namespace jx
