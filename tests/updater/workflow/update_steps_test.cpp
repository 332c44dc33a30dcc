// The update's steps against a virtual amplifier: why the confirmation finds an amplifier back
// in its application without the image's version.
#include <gtest/gtest.h>

#include <string>

#include "amplifier_bus.h"
#include "firmware_image.h"
#include "update_steps.h"
#include "wait_until.h"

namespace jx {

using amplifier::DeviceState;
namespace {

using jxsim::AmplifierMode;
using test::AmplifierBusTest;
using test::RecordedMessages;

class UpdateStepsTest : public AmplifierBusTest {
 protected:
  // Discovers until the amplifier is open in `state` (the bus settles after a switch or a
  // restart).
  bool DiscoverUntil(DeviceState state) {
    return jxtest::WaitUntil([&] {
      m_device->DiscoverDevice();
      return m_device->IsOpen() && m_device->State() == state;
    });
  }

  RecordedMessages m_messages;
  UpdateSteps m_steps{*m_device, m_messages};
};

TEST_F(UpdateStepsTest, TheConfirmationSaysWhyTheAmplifierIsNotUpToDate) {
  struct Case {
    const char* what;
    bool programmed;           // programmed and sealed here, else pulled out in its bootloader
    const char* imageVersion;  // what the image's tag says
    const char* message;
  } cases[] = {
      {"back with its old firmware, never programmed", false, "2025.02.20.1138",
       "The amplifier came back running version \"2024.06.11.0900\", not \"2025.02.20.1138\"."},
      {"programmed with an image whose tag names another version", true, "2025.03.01.0000",
       "The amplifier reports version 2025.02.20.1138 after its update; the firmware file says "
       "2025.03.01.0000."},
  };
  FirmwareImage image;
  ASSERT_TRUE(ReadFirmwareImage(test::CommittedFirmwarePath(), image));
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "amp" + std::to_string(++round);
    m_device->RestrictToLink(name);
    Plug(Options(name));
    ASSERT_TRUE(DiscoverUntil(DeviceState::AppMode));
    ASSERT_TRUE(m_steps.SwitchToBootloader());
    m_device->CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
    WaitForMode(name, AmplifierMode::Bootloader);
    if (c.programmed) {
      ASSERT_TRUE(DiscoverUntil(DeviceState::BootMode));
      EXPECT_EQ(m_steps.Program(&image, nullptr, {}).result, BootloaderStepResult::Programmed);
      m_device->CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
    } else {
      // Pulled out and plugged in again: its old firmware starts.
      ASSERT_TRUE(m_simulator->Unplug(name));
      m_device->DiscoverDevice();
      jxsim::AmplifierOptions back;
      back.name = name;
      ASSERT_TRUE(m_simulator->Plug(back));
    }
    ASSERT_TRUE(DiscoverUntil(DeviceState::AppAfterBoot));

    const UpdateSteps::Confirmation confirmation = m_steps.Confirm(c.imageVersion, {});
    EXPECT_FALSE(confirmation.upToDate);
    EXPECT_EQ(confirmation.programmed, c.programmed);
    const AttemptEnd end =
        c.programmed
            ? AttemptEnd::OtherVersionAfterProgramming(confirmation.version, c.imageVersion)
            : AttemptEnd::OtherVersion(confirmation.version, c.imageVersion);
    EXPECT_EQ(end.result, "failed");
    EXPECT_EQ(end.step, "return");
    EXPECT_EQ(end.message, c.message);
    EXPECT_EQ(m_device->State(), DeviceState::AppMode);
    EXPECT_TRUE(m_messages.texts.empty());
    m_device->ReturnHandled();
    m_device->CloseDevice(-1);
  }
}

}  // namespace
}  // namespace jx
