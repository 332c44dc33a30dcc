#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "amplifier_bus.h"
#include "bootloader_client.h"
#include "bootloader_constants.h"
#include "built_in_firmware.h"
#include "firmware_date.h"
#include "firmware_image.h"
#include "intel_hex_writer.h"

namespace jx {

using amplifier::DeviceState;
namespace {

using jxsim::AmplifierFault;
using jxsim::AmplifierMode;
using test::AmplifierBusTest;
using test::RecordedMessages;
using test::RecordedProgress;

std::vector<uint8_t> Page(const std::vector<uint8_t>& flash, std::size_t page) {
  return {flash.begin() + page * kFlashPageSize, flash.begin() + (page + 1) * kFlashPageSize};
}

std::vector<uint8_t> Page(const FirmwareImage& image, std::size_t page) {
  return {image.image.begin() + page * kFlashPageSize,
          image.image.begin() + (page + 1) * kFlashPageSize};
}

// The transfers the simulator's amplifiers received, one line each as it logs them
// ("amp1 <- 01 0C" for the selection of page 12).
class TransferLog {
 public:
  explicit TransferLog(jxsim::Simulator& simulator) {
    simulator.SetEventSink(
        [lines = m_lines](const std::string& line) {
          std::lock_guard guard(lines->lock);
          lines->all.push_back(line);
        },
        true);
  }
  long Count(const std::string& line) const {
    std::lock_guard guard(m_lines->lock);
    return std::count(m_lines->all.begin(), m_lines->all.end(), line);
  }
  void Clear() {
    std::lock_guard guard(m_lines->lock);
    m_lines->all.clear();
  }

 private:
  struct Lines {
    std::mutex lock;
    std::vector<std::string> all;
  };
  // Shared with the sink, which the simulator may call until it is gone.
  std::shared_ptr<Lines> m_lines = std::make_shared<Lines>();
};

class ProgramImageTest : public AmplifierBusTest {
 protected:
  // An amplifier in its bootloader whose flash holds an old image in pages 10 to 63, so
  // that pages left alone can be told from pages written.
  void PlugOldAmplifier(jxsim::AmplifierTimings timings = jxsim::AmplifierTimings::Zero(),
                        uint8_t deviceCode = 0x83) {
    std::vector<uint8_t> old(64 * kFlashPageSize - kFirstApplicationAddress);
    for (std::size_t i = 0; i < old.size(); ++i)
      old[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto hex = m_bus.Root() / "old.hex";
    test::WriteFile(hex, firmware_gen::DataRecords(kFirstApplicationAddress, old) +
                             std::string(firmware_gen::kEndOfFileRecord));
    auto options = BootloaderOptions();
    options.firmwareHexFile = hex;
    options.timings = timings;
    options.deviceCode = deviceCode;
    Plug(options);
    m_device->DiscoverDevice();
    ASSERT_EQ(m_device->State(), DeviceState::BootMode);
    m_before = *m_simulator->Flash("amp1");
  }

  void LoadBuiltIn() {
    const auto path = m_bus.Root() / "JX740.hex";
    test::WriteFile(path, firmware_gen::BuiltInFirmwareHex());
    ASSERT_TRUE(ReadFirmwareImage(path, m_image));
  }

  bool Program(ProgressIndicator* progress) {
    if (!m_bootloader.IdentifyBootloader(m_device->Handle()))
      return false;
    return m_bootloader.ProgramImage(m_device->Handle(), m_image, progress);
  }

  FirmwareImage m_image;
  std::vector<uint8_t> m_before;
  RecordedMessages m_messages;
  BootloaderClient m_bootloader{m_device->Bridge(), m_messages};
};

// A 32 KB controller: the application pages are written, the pages without data and the
// data at and above the signature page are left alone, and the signature page is erased and
// sealed; then the amplifier restarts into the new firmware.
TEST_F(ProgramImageTest, BuiltInImageOnA32KController) {
  PlugOldAmplifier(jxsim::AmplifierTimings{});  // the device's real erase and write times
  LoadBuiltIn();
  RecordedProgress progress;
  ASSERT_TRUE(Program(&progress)) << (m_messages.texts.empty() ? "" : m_messages.texts[0]);
  EXPECT_TRUE(m_messages.texts.empty());
  EXPECT_EQ(progress.calls, (std::vector<std::string>{"range 0 45", "position 0", "show", "hide"}));
  EXPECT_EQ(progress.steps, 45);

  const std::vector<uint8_t> flash = *m_simulator->Flash("amp1");
  for (std::size_t page = 0; page < 10; ++page)
    EXPECT_EQ(Page(flash, page), Page(m_before, page)) << "bootloader page " << page;
  for (std::size_t page = 10; page <= 54; ++page)
    EXPECT_EQ(Page(flash, page), Page(m_image, page)) << "page " << page;
  for (std::size_t page = 55; page <= 61; ++page)
    EXPECT_EQ(Page(flash, page), Page(m_before, page)) << "untouched page " << page;
  std::vector<uint8_t> sealed(kFlashPageSize, 0xFF);
  sealed[510] = kValidationSignature & 0xFF;
  sealed[511] = kValidationSignature >> 8;
  EXPECT_EQ(Page(flash, 62), sealed);
  EXPECT_EQ(Page(flash, 63), Page(m_before, 63));
  EXPECT_EQ(m_bootloader.Info().signature, kValidationSignature);

  ASSERT_TRUE(m_bootloader.RequestRestart(m_device->Handle()));
  m_device->CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
  WaitForMode("amp1", AmplifierMode::Application);
  m_device->DiscoverDevice();
  EXPECT_EQ(m_device->State(), DeviceState::AppAfterBoot);
  EXPECT_EQ(m_device->Identity().firmwareVersion, firmware_gen::kBuiltInVersion);
  EXPECT_EQ(amplifier::DateLine(m_device->Identity()), "Feb 20 2025 11:38:00");
  EXPECT_EQ(m_simulator->Status("amp1")->firmwareVersion, firmware_gen::kBuiltInVersion);
}

TEST_F(ProgramImageTest, WithoutProgressBarOn64KController) {
  PlugOldAmplifier(jxsim::AmplifierTimings::Zero(), 0x84);
  LoadBuiltIn();
  ASSERT_TRUE(Program(nullptr));
  const std::vector<uint8_t> flash = *m_simulator->Flash("amp1");
  // On a 64 KB part the signature page is 124: pages 62 and 63 are programmed too.
  for (std::size_t page : {10u, 54u, 62u, 63u})
    EXPECT_EQ(Page(flash, page), Page(m_image, page)) << "page " << page;
  EXPECT_EQ(Page(flash, 58), Page(m_before, 58));
  EXPECT_EQ(m_bootloader.Info().signaturePage, 124);
  EXPECT_EQ(m_bootloader.Info().signature, kValidationSignature);
}

struct FailureCase {
  std::string name;
  AmplifierFault fault;
  std::string message;
};

// Test listings name the case, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgramImageFailureTest : public ProgramImageTest,
                                public testing::WithParamInterface<FailureCase> {};

TEST_P(ProgramImageFailureTest, ShowsOneMessageAndStops) {
  PlugOldAmplifier();
  LoadBuiltIn();
  ASSERT_TRUE(m_bootloader.IdentifyBootloader(m_device->Handle()));
  ASSERT_TRUE(m_simulator->SetFault("amp1", GetParam().fault));
  RecordedProgress progress;
  EXPECT_FALSE(m_bootloader.ProgramImage(m_device->Handle(), m_image, &progress));
  ASSERT_EQ(m_messages.texts.size(), 1u);
  EXPECT_EQ(m_messages.texts[0], GetParam().message);
  EXPECT_EQ(m_messages.captions[0], "JX740");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProgramImageFailureTest,
    testing::Values(
        FailureCase{"WrongCrcEveryTime",
                    {.kind = AmplifierFault::Kind::WrongCrc, .number = 12, .times = 0},
                    "CRC Mismatch on Page 12"},
        FailureCase{
            "LeavesAtPage", {AmplifierFault::Kind::LeaveAtPage, 20}, "Error Writing Page 20"},
        // Request 1 is the identification before programming, 2 sets the keys, 3 selects
        // the signature page and 4 erases it; 45 pages of four requests each follow.
        FailureCase{"LeavesAtKeys",
                    {AmplifierFault::Kind::LeaveAtRequest, 2},
                    "Error setting Flash key codes"},
        FailureCase{"LeavesAtSignatureErase",
                    {AmplifierFault::Kind::LeaveAtRequest, 4},
                    "Error erasing Validation Signature page"},
        FailureCase{"LeavesAtSeal",
                    {AmplifierFault::Kind::LeaveAtRequest, 4 + 45 * 4 + 1},
                    "Error writing Validation Signature"},
        FailureCase{"LeavesAtReadBack",
                    {AmplifierFault::Kind::LeaveAtRequest, 4 + 45 * 4 + 2},
                    "Error reading device bootloader version"},
        // A status that never comes fails its request as a non-zero one does.
        FailureCase{"KeysNeverAnswered",
                    {AmplifierFault::Kind::StopAnsweringCode, 0, "06"},
                    "Error setting Flash key codes"},
        FailureCase{"SignatureEraseNeverAnswered",
                    {AmplifierFault::Kind::StopAnsweringCode, 0, "02"},
                    "Error erasing Validation Signature page"},
        FailureCase{"SealNeverAnswered",
                    {AmplifierFault::Kind::StopAnsweringCode, 0, "07"},
                    "Error writing Validation Signature"},
        FailureCase{"LeavesAtKeyClearing",
                    {AmplifierFault::Kind::LeaveAtRequest, 4 + 45 * 4 + 3},
                    "Error clearing Flash key codes"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Write requests go unanswered: no status and no CRC come. Even a page of zero bytes, whose
// CRC is 0, fails: a reply that does not come is a failure, not a CRC of 0.
TEST_F(ProgramImageTest, UnansweredWritesFailThePageAfterItsAttempts) {
  PlugOldAmplifier();
  const auto path = m_bus.Root() / "zero.hex";
  std::vector<uint8_t> zeros(kFlashPageSize, 0);
  std::vector<uint8_t> data(kFlashPageSize, 0x42);
  test::WriteFile(path, firmware_gen::DataRecords(10 * kFlashPageSize, zeros) +
                            firmware_gen::DataRecords(11 * kFlashPageSize, data) +
                            std::string(firmware_gen::kEndOfFileRecord));
  ASSERT_TRUE(ReadFirmwareImage(path, m_image));
  ASSERT_TRUE(m_bootloader.IdentifyBootloader(m_device->Handle()));
  ASSERT_TRUE(m_simulator->SetFault("amp1", {AmplifierFault::Kind::StopAnsweringCode, 0, "03"}));
  const int before = m_simulator->TransfersReceived("amp1");
  EXPECT_FALSE(m_bootloader.ProgramImage(m_device->Handle(), m_image, nullptr));
  EXPECT_EQ(m_messages.texts, std::vector<std::string>{"Error Writing Page 10"});
  // The keys, the signature page's selection and erase, then page 10 three times (selection,
  // erase, first half) and nothing of page 11.
  EXPECT_EQ(m_simulator->TransfersReceived("amp1") - before, 3 + 3 * 3);
}

// Replies held up by a busy host or a hub, 150 ms late on pages 20 to 25 (seven times the
// amplifier's slowest step): each is waited for, so the image goes in one pass, with exactly the
// transfers of an update on time and nothing left over to be dropped.
TEST_F(ProgramImageTest, LateRepliesAreWaitedForAndTheImageGoesInOnePass) {
  PlugOldAmplifier();
  LoadBuiltIn();
  ASSERT_TRUE(m_bootloader.IdentifyBootloader(m_device->Handle()));
  const AmplifierFault late{.kind = AmplifierFault::Kind::AnswerLate,
                            .delay = std::chrono::milliseconds(150),
                            .fromPage = 20,
                            .toPage = 25};
  ASSERT_TRUE(m_simulator->SetFault("amp1", late));
  const int before = m_simulator->TransfersReceived("amp1");
  RecordedProgress progress;
  EXPECT_TRUE(m_bootloader.ProgramImage(m_device->Handle(), m_image, &progress));
  EXPECT_TRUE(m_messages.texts.empty()) << m_messages.texts.front();
  EXPECT_EQ(progress.steps, 45);
  // The keys, the signature page's selection and erase, four requests for each of the 45
  // pages, the seal, the information read back and the keys cleared.
  EXPECT_EQ(m_simulator->TransfersReceived("amp1") - before, 3 + 45 * 4 + 3);
  EXPECT_EQ(m_bootloader.DroppedBytes(), 0u);
  const std::vector<uint8_t> flash = *m_simulator->Flash("amp1");
  for (std::size_t page = 10; page <= 54; ++page)
    EXPECT_EQ(Page(flash, page), Page(m_image, page)) << "page " << page;
  EXPECT_EQ(m_bootloader.Info().signature, kValidationSignature);
}

// A page whose CRC comes back wrong is selected, erased and written again, three times in all:
// a page wrong once or twice is programmed all the same, one wrong every time is reported.
TEST_F(ProgramImageTest, APageIsTriedThreeTimesBeforeItsMismatchIsReported) {
  const struct {
    int wrongReports;  // 0: every one
    int selections;    // of page 12
    const char* message;
  } cases[] = {{1, 2, ""}, {2, 3, ""}, {0, 3, "CRC Mismatch on Page 12"}};
  TransferLog log(*m_simulator);
  PlugOldAmplifier();
  LoadBuiltIn();
  ASSERT_TRUE(m_bootloader.IdentifyBootloader(m_device->Handle()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wrongReports);
    m_messages.texts.clear();
    log.Clear();
    ASSERT_TRUE(m_simulator->SetFault("amp1", {AmplifierFault::Kind::Clear}));
    ASSERT_TRUE(m_simulator->SetFault(
        "amp1", {.kind = AmplifierFault::Kind::WrongCrc, .number = 12, .times = c.wrongReports}));
    RecordedProgress progress;
    const bool programmed = m_bootloader.ProgramImage(m_device->Handle(), m_image, &progress);
    EXPECT_EQ(programmed, *c.message == '\0');
    EXPECT_EQ(m_messages.texts,
              programmed ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    EXPECT_EQ(progress.steps, programmed ? 45 : 2);
    EXPECT_EQ(log.Count("amp1 <- 01 0C"), c.selections);
    EXPECT_EQ(log.Count("amp1 <- 01 0D"), programmed ? 1 : 0);
  }
}

TEST_F(ProgramImageTest, NothingIsSentBeforeTheControllerIsIdentified) {
  PlugOldAmplifier();
  LoadBuiltIn();
  const int before = m_simulator->TransfersReceived("amp1");
  EXPECT_FALSE(m_bootloader.ProgramImage(m_device->Handle(), m_image, nullptr));
  EXPECT_EQ(m_simulator->TransfersReceived("amp1"), before);
  EXPECT_EQ(m_messages.texts.size(), 1u);
}

// The built-in image reaches page 63: it fits a 32 KB controller and not a 16 KB one, whose
// flash is left exactly as it was.
TEST_F(ProgramImageTest, AnImageBeyondTheControllersFlashIsRefusedBeforeAnything) {
  for (const uint8_t code : {0x83, 0x81}) {
    SCOPED_TRACE(static_cast<int>(code));
    m_device->CloseDevice(-1);
    m_simulator->Unplug("amp1");
    m_simulator = std::make_unique<jxsim::Simulator>(m_bus.Path());
    PlugOldAmplifier(jxsim::AmplifierTimings::Zero(), code);
    LoadBuiltIn();
    m_messages.texts.clear();
    ASSERT_TRUE(m_bootloader.IdentifyBootloader(m_device->Handle()));
    const int before = m_simulator->TransfersReceived("amp1");
    const bool fits = m_bootloader.CheckImageFits(m_image);
    EXPECT_EQ(fits, code == 0x83);
    EXPECT_EQ(m_simulator->TransfersReceived("amp1"), before);
    if (!fits) {
      EXPECT_EQ(m_messages.texts,
                std::vector<std::string>{"This firmware image does not fit this device: page 32 "
                                         "lies beyond its 16 KB of flash. Nothing was written."});
      EXPECT_EQ(*m_simulator->Flash("amp1"), m_before);
    }
  }
}

}  // namespace
}  // namespace jx
