#include "bootloader_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "amplifier_bus.h"
#include "bootloader_constants.h"
#include "wait_until.h"

namespace jx {

using amplifier::DeviceState;
namespace {

using jxsim::AmplifierFault;
using namespace std::chrono_literals;
using test::AmplifierBusTest;
using test::RecordedMessages;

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
                           return "Code" + std::to_string(info.param.deviceCode);
                         });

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
  // A status that never comes fails the request as a non-zero one does.
  ASSERT_TRUE(m_simulator->SetFault("amp1", {AmplifierFault::Kind::StopAnsweringCode, 0, "01"}));
  EXPECT_FALSE(m_bootloader.SelectPage(handle, 20));
  EXPECT_TRUE(m_messages.texts.empty());
}

// Replies left queued by an earlier request are read and dropped before the next request, so
// that each request reads its own reply: with the window's polling and with the bridge's own
// waits of the command-line updater.
class StaleReplyTest : public BootloaderRequestTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    BootloaderRequestTest::SetUp();
    m_device->SetOwnWaits(GetParam());
  }
  uint32_t Queued() {
    uint32_t queued = 0;
    uint32_t status = 0;
    m_device->Bridge().CheckRXQueue(m_device->Handle(), &queued, &status);
    return queued;
  }
  // An erase without the flash keys, sent past the client: its status 1 stays queued.
  void QueueAFailedStatus() {
    const uint8_t erase = kRequestErasePage;
    uint32_t written = 0;
    ASSERT_EQ(m_device->Bridge().Write(m_device->Handle(), &erase, 1, &written), SI_SUCCESS);
    ASSERT_TRUE(jxtest::WaitUntil([&] { return Queued() == 1; }));
  }
};

TEST_P(StaleReplyTest, AStaleStatusIsDroppedAndCounted) {
  const SI_HANDLE handle = m_device->Handle();
  QueueAFailedStatus();
  EXPECT_TRUE(m_bootloader.SelectPage(handle, 20));  // its own status 0, not the stale 1
  EXPECT_EQ(m_bootloader.DroppedBytes(), 1u);
  QueueAFailedStatus();
  ASSERT_TRUE(m_bootloader.GetBootloaderInfo(handle));
  EXPECT_EQ(m_bootloader.Info().deviceCode, 0x83);
  EXPECT_EQ(m_bootloader.Info().signature, 0xFFFF);
  EXPECT_EQ(m_bootloader.DroppedBytes(), 2u);
  EXPECT_EQ(Queued(), 0u);
}

// A reply later than the bound fails its request; when it comes at last it is dropped before
// the next request instead of being read as that request's answer.
TEST_P(StaleReplyTest, AReplyLaterThanTheBoundFailsItsRequestAndIsDroppedLater) {
  const SI_HANDLE handle = m_device->Handle();
  ASSERT_TRUE(m_simulator->SetFault("amp1", {.kind = AmplifierFault::Kind::AnswerLate,
                                             .delay = kBootloaderReplyTimeout + 200ms}));
  EXPECT_FALSE(m_bootloader.ErasePage(handle, 20));  // its selection's status comes too late
  ASSERT_TRUE(m_simulator->SetFault("amp1", {AmplifierFault::Kind::Clear}));
  ASSERT_TRUE(jxtest::WaitUntil([&] { return Queued() == 1; }));
  // Without the keys the erase fails: its status 1 is read, not the late selection's 0.
  EXPECT_FALSE(m_bootloader.ErasePage(handle, 20));
  EXPECT_EQ(m_bootloader.DroppedBytes(), 1u);
  EXPECT_TRUE(m_bootloader.SetFlashKeys(handle, kFlashKey1, kFlashKey2));
  EXPECT_TRUE(m_bootloader.ErasePage(handle, 20));
  EXPECT_EQ(m_bootloader.DroppedBytes(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Waits, StaleReplyTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "OwnWaits" : "Polling";
                         });

TEST_F(BootloaderRequestTest, InvalidHandleFailsWithoutAMessage) {
  EXPECT_FALSE(m_bootloader.IdentifyBootloader(nullptr));
  EXPECT_FALSE(m_bootloader.SelectPage(nullptr, 10));
  EXPECT_TRUE(m_messages.texts.empty());
}

TEST_F(BootloaderRequestTest, DeviceGoneFailsTheRequest) {
  ASSERT_TRUE(m_simulator->SetFault("amp1", {AmplifierFault::Kind::LeaveNow}));
  WaitForMode("amp1", jxsim::AmplifierMode::Away);
  EXPECT_FALSE(m_bootloader.SetFlashKeys(m_device->Handle(), kFlashKey1, kFlashKey2));
  EXPECT_FALSE(m_bootloader.GetBootloaderInfo(m_device->Handle()));
}

}  // namespace
}  // namespace jx
