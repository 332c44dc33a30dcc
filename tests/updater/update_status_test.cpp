// What the updater window shows, and whether Update may be pressed, over the amplifier's state,
// the two versions and the re-update option.
#include <gtest/gtest.h>

#include "update_status.h"

namespace jx {
namespace {

// Each row changes one input from a neighbouring row. For example, "same version" and "same
// version, re-update allowed" differ only in reUpdate, and only updateEnabled moves from false to
// true.
TEST(UpdateStatus, FollowsTheAmplifierTheVersionsAndTheOption) {
  constexpr const char* kFile = "2025.02.20.1138";
  constexpr const char* kOlder = "2024.06.11.0900";
  // The fields from open to reUpdate are the inputs passed to ComputeUpdateStatus; status,
  // upToDate and updateEnabled are what the window must then show.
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
    DeviceIdentity identity;
    identity.firmwareVersion = c.version;
    // An empty file version stands for an image that could not be read, so the two rows with ""
    // for the file pass false here, and neither enables Update.
    const bool imageReadable = *c.file != '\0';
    const UpdateStatus shown =
        ComputeUpdateStatus(c.open, c.state, identity, c.file, c.reUpdate, imageReadable);
    EXPECT_EQ(shown.status, c.status);
    EXPECT_EQ(shown.upToDate, c.upToDate);
    EXPECT_EQ(shown.updateEnabled, c.updateEnabled);
    // The available version always echoes the file's version as given, including when it is empty.
    EXPECT_EQ(shown.available, c.file);
    // The Detected label appears only when the amplifier is open and named a version, so "no
    // version, bootloader" expects an empty label even though it is open.
    EXPECT_EQ(shown.detectedLabel, c.open && *c.version != '\0' ? "Detected:" : "");
  }
}

// A file whose tags were read but whose image is broken shows its version and offers nothing.
TEST(UpdateStatus, ABrokenImageIsNotOffered) {
  DeviceIdentity identity;
  identity.firmwareVersion = "2024.06.11.0900";
  const UpdateStatus shown =
      ComputeUpdateStatus(true, DeviceState::AppMode, identity, "2025.02.20.1138", true, false);
  EXPECT_EQ(shown.available, "2025.02.20.1138");
  EXPECT_EQ(shown.status, "Not Updated");
  EXPECT_FALSE(shown.updateEnabled);
}

TEST(UpdateStatus, ModelAndDateLinesOnlyWhileTheAmplifierNamesThem) {
  DeviceIdentity identity;
  identity.firmwareVersion = "2024.06.11.0900";
  identity.firmwareDate = "Jun 11 2024 09:00:00";
  identity.hardwareRevision = "C";
  // Revision and date are set but modelName is not, so the model line stays empty.
  EXPECT_EQ(ComputeUpdateStatus(true, DeviceState::AppMode, identity, "x", false, true).modelLine,
            "");
  identity.modelName = "KT260";
  const UpdateStatus shown =
      ComputeUpdateStatus(true, DeviceState::AppMode, identity, "x", false, true);
  // With a model name, the line joins it with hardwareRevision: "KT260" and "C" give "Model KT260,
  // Rev C".
  EXPECT_EQ(shown.modelLine, "Model KT260, Rev C");
  EXPECT_EQ(shown.dateLine, "Jun 11 2024 09:00:00");
  EXPECT_EQ(shown.detected, "2024.06.11.0900");
  // The identity is the same but closed with NoDevice, so all three lines go blank: they follow
  // the open flag, not only what the identity holds.
  const UpdateStatus closed =
      ComputeUpdateStatus(false, DeviceState::NoDevice, identity, "x", false, true);
  EXPECT_EQ(closed.modelLine, "");
  EXPECT_EQ(closed.dateLine, "");
  EXPECT_EQ(closed.detected, "");
}

}  // namespace
}  // namespace jx
