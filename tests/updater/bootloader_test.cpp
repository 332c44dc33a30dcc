/*
 * Tests the bootloader client against a simulated amplifier that starts in boot mode.
 * Identification picks a signature page from the device code, and each request succeeds or fails
 * by the status byte the bootloader sends back. A missing answer, a null handle or an amplifier
 * that has left the bus makes a request return false. Every test discovers the device first, then
 * builds the client on that device's bridge and handle and passes it a message recorder so it can
 * check which texts were shown.
 */
#include "bootloader_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "amplifier_bus.h"
#include "bootloader_constants.h"

namespace jx {
namespace {

using jxsim::AmplifierFault;
using test::AmplifierBusTest;
using test::RecordedMessages;

// The exact text the client shows for a device code that has no signature page; the rejecting
// cases compare against it word for word.
const std::string kIncompatible =
    "This device has a version of the bootloader firmware that is incompatible with this "
    "bootloader software";

struct CodeCase {
  uint8_t deviceCode;
  std::optional<uint8_t> signaturePage;  // nothing: rejected
};

// Test listings name the case, not its bytes.
void PrintTo(const CodeCase& c, std::ostream* os) {
  *os << "device code " << static_cast<int>(c.deviceCode);
}

class IdentifyBootloaderTest : public AmplifierBusTest,
                               public testing::WithParamInterface<CodeCase> {};

// The rows show the mapping: 0x80 and 0x87 are rejected, 0x81 gives page 29, 0x83 gives 62, and
// 0x84 and 0x86 share 124. The signature reads 0xFFFF because that page is erased. On rejection
// the page stays 0 and exactly one message appears, with the caption "JX740".
TEST_P(IdentifyBootloaderTest, DeviceCodeSelectsTheSignaturePage) {
  const CodeCase& c = GetParam();
  auto options = BootloaderOptions();
  options.deviceCode = c.deviceCode;
  Plug(options);
  m_device->DiscoverDevice();
  ASSERT_EQ(m_device->State(), DeviceState::BootMode);

  RecordedMessages messages;
  BootloaderClient bootloader(m_device->Bridge(), messages);
  EXPECT_EQ(bootloader.IdentifyBootloader(m_device->Handle()), c.signaturePage.has_value());
  EXPECT_EQ(bootloader.Info().deviceCode, c.deviceCode);
  EXPECT_EQ(bootloader.Info().signature, 0xFFFF);  // the signature page is erased
  if (c.signaturePage) {
    EXPECT_EQ(bootloader.Info().signaturePage, *c.signaturePage);
    EXPECT_TRUE(messages.texts.empty());
  } else {
    EXPECT_EQ(bootloader.Info().signaturePage, 0);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], kIncompatible);
    EXPECT_EQ(messages.captions[0], "JX740");
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, IdentifyBootloaderTest,
                         testing::Values(CodeCase{0x80, {}}, CodeCase{0x81, 29}, CodeCase{0x83, 62},
                                         CodeCase{0x84, 124}, CodeCase{0x86, 124},
                                         CodeCase{0x87, {}}),
                         [](const testing::TestParamInfo<CodeCase>& info) {
                           // The name prints the code in decimal, so for example 0x83 gives
                           // "Code131".
                           return "Code" + std::to_string(info.param.deviceCode);
                         });

// Every request test starts from an amplifier confirmed in BootMode, so the flash keys and pages
// it uses are the bootloader's.
class BootloaderRequestTest : public AmplifierBusTest {
 protected:
  void SetUp() override {
    Plug(BootloaderOptions());
    m_device->DiscoverDevice();
    ASSERT_EQ(m_device->State(), DeviceState::BootMode);
  }
  RecordedMessages m_messages;
  BootloaderClient m_bootloader{m_device->Bridge(), m_messages};
};

// The first identify succeeds and stores code 0x83 and page 62. Once the request coded "00" goes
// unanswered, both calls fail but only one message is recorded, and Info still holds the values
// from the successful call.
TEST_F(BootloaderRequestTest, MissingInformationFailsAndKeepsTheLastValues) {
  ASSERT_TRUE(m_bootloader.IdentifyBootloader(m_device->Handle()));
  ASSERT_TRUE(m_simulator->SetFault("amp1", {AmplifierFault::Kind::StopAnsweringCode, 0, "00"}));
  EXPECT_FALSE(m_bootloader.GetBootloaderInfo(m_device->Handle()));
  EXPECT_FALSE(m_bootloader.IdentifyBootloader(m_device->Handle()));
  ASSERT_EQ(m_messages.texts.size(), 1u);
  EXPECT_EQ(m_messages.texts[0], "Error reading device bootloader version");
  EXPECT_EQ(m_bootloader.Info().deviceCode, 0x83);
  EXPECT_EQ(m_bootloader.Info().signaturePage, 62);
}

// The order matters: an erase fails without the flash keys, succeeds with them, is refused for
// page 9 and fails again once the keys are set back to zero. After the fault on "01", SelectPage
// still returns true and shows no message, so a missing status does not fail a request by itself.
TEST_F(BootloaderRequestTest, StatusBytesDecide) {
  const SI_HANDLE handle = m_device->Handle();
  // Without the flash keys the bootloader refuses to erase: a non-zero status.
  EXPECT_TRUE(m_bootloader.SelectPage(handle, 20));
  EXPECT_FALSE(m_bootloader.ErasePage(handle, 20));
  EXPECT_TRUE(m_bootloader.SetFlashKeys(handle, kFlashKey1, kFlashKey2));
  EXPECT_TRUE(m_bootloader.ErasePage(handle, 20));
  EXPECT_FALSE(m_bootloader.ErasePage(handle, 9));  // the bootloader's own page
  EXPECT_TRUE(m_bootloader.SetFlashKeys(handle, 0, 0));
  EXPECT_FALSE(m_bootloader.ErasePage(handle, 20));
  // A status that never comes is not a failure by itself.
  ASSERT_TRUE(m_simulator->SetFault("amp1", {AmplifierFault::Kind::StopAnsweringCode, 0, "01"}));
  EXPECT_TRUE(m_bootloader.SelectPage(handle, 20));
  EXPECT_TRUE(m_messages.texts.empty());
}

// A null handle fails before any message is raised.
TEST_F(BootloaderRequestTest, InvalidHandleFailsWithoutAMessage) {
  EXPECT_FALSE(m_bootloader.IdentifyBootloader(nullptr));
  EXPECT_FALSE(m_bootloader.SelectPage(nullptr, 10));
  EXPECT_TRUE(m_messages.texts.empty());
}

// LeaveNow takes amp1 off the bus. Waiting for Away ensures the requests that follow meet a device
// that is really gone.
TEST_F(BootloaderRequestTest, DeviceGoneFailsTheRequest) {
  ASSERT_TRUE(m_simulator->SetFault("amp1", {AmplifierFault::Kind::LeaveNow}));
  WaitForMode("amp1", jxsim::AmplifierMode::Away);
  EXPECT_FALSE(m_bootloader.SetFlashKeys(m_device->Handle(), kFlashKey1, kFlashKey2));
  EXPECT_FALSE(m_bootloader.GetBootloaderInfo(m_device->Handle()));
}

}  // namespace
}  // namespace jx
