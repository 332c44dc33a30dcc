// The updater window updating an amplifier on the emulated USB bus, through the bridge
// library's real USB backend: the switch, the pages and the return, to "Updated".
#include <gtest/gtest.h>

#include "usb_amplifiers.h"
#include "window_fixture.h"

namespace jx::test {
namespace {

class UsbWindowTest : public UpdaterWindowTest {
 protected:
  UsbWindowTest() { usbtest::Bus(); }
  ~UsbWindowTest() override { usbtest::UnplugAll(); }
};

TEST_F(UsbWindowTest, UpdateEndsInUpdatedWithTheImageInFlash) {
  jxsim::AmplifierOptions options;
  options.name = "window";
  options.firmwareVersion = kOlder;
  const std::string name = usbtest::Plug(options, /*fast=*/false);
  Open();
  ASSERT_TRUE(StatusIs("Not Updated"));
  ASSERT_TRUE(m_window->UpdateButton()->isEnabled());
  m_window->UpdateButton()->click();
  ASSERT_TRUE(StatusIs("Updated"));
  EXPECT_EQ(Shown(ids::kDetected), kBuiltInVersion);
  EXPECT_TRUE(FlashHoldsTheImage(usbtest::Amplifiers(), name));
}

}  // namespace
}  // namespace jx::test
