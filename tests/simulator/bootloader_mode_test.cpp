// The amplifier's bootloader, driven directly on a virtual clock.
#include <gtest/gtest.h>

#include "application_mode.h"
#include "byte_string.h"
#include "crc16_kermit.h"
#include "fake_host.h"

namespace jxsim::testing {
namespace {

// Builds a 258-byte write request: 0x03, the half index, then bytes 256–511 for half 1 or bytes
// 0–255 for any other index. Index 2 is passed to test that it is refused.
std::string HalfPage(int half, const std::vector<uint8_t>& page) {
  std::string request = Bytes({0x03, half});
  request.append(reinterpret_cast<const char*>(page.data()) + (half == 1 ? 256 : 0), 256);
  return request;
}

class BootloaderTest : public ::testing::Test {
 protected:
  // Starts in the bootloader: the flash has no signature.
  void SetUp() override {
    // An unsigned flash, so the amplifier starts in the bootloader, which Make asserts.
    Make(FlashWithFirmware("2024.06.11.0900", "Jun 11 2024", "09:00:00", false));
  }

  // The device code defaults to 0x83. A 0x81 code changes which page is the last writable one.
  void Make(FlashMemory flash, uint8_t deviceCode = 0x83) {
    AmplifierIdentity identity = Kt260();
    identity.deviceCode = deviceCode;
    amp = std::make_unique<Amplifier>(host, identity, std::move(flash), DefaultSettings(),
                                      AmplifierTimings{});
    amp->PlugIn();
    ASSERT_EQ(amp->Mode(), AmplifierMode::Bootloader);
    ASSERT_EQ(host.serial, "$CUF:3:37");
  }

  // Sends a request and gives everything it answers, up to `wait` later.
  std::string Request(const std::string& request, microseconds wait = milliseconds(50)) {
    host.sent.clear();
    amp->OnTransfer(request);
    host.Advance(wait);
    return host.Output();
  }

  // The bootloader answers 0 for any key pair, but only these keys let erase, write and signature
  // requests succeed.
  void SetKeys() { ASSERT_EQ(Request(Bytes({0x06, 0xA5, 0xF1})), Bytes({0})); }

  FakeHost host;
  std::unique_ptr<Amplifier> amp;
};

TEST(Crc16KermitTest, CatalogueCheckValue) {
  const std::string check = "123456789";
  // The check value of the sequence "123456789" is 0x2189. An all-zero page gives 0, because the
  // register starts at zero and zero bytes leave it there.
  EXPECT_EQ(Crc16Kermit(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())),
            0x2189);
  const std::vector<uint8_t> zeros(512, 0);
  EXPECT_EQ(Crc16Kermit(zeros), 0);
}

TEST_F(BootloaderTest, InformationReportsSignatureHighByteFirstAndDeviceCode) {
  // The 9-byte information reply is 'B', 'L', 1, 0, 0, 0, the signature high byte then low byte,
  // and the device code. An erased signature reads 0xFF 0xFF.
  EXPECT_EQ(Request(Bytes({0x00})), Bytes({'B', 'L', 1, 0, 0, 0, 0xFF, 0xFF, 0x83}));
  SetKeys();
  // The signature request sends the low byte (0x3C) first, while the information reply gives the
  // high byte (0x5A) first.
  EXPECT_EQ(Request(Bytes({0x07, 0x3C, 0x5A})), Bytes({0}));
  EXPECT_EQ(Request(Bytes({0x00})), Bytes({'B', 'L', 1, 0, 0, 0, 0x5A, 0x3C, 0x83}));
  // Low byte at offset 510 of the signature page.
  EXPECT_EQ(amp->Flash().At(62 * 512 + 510), 0x3C);
  EXPECT_EQ(amp->Flash().At(62 * 512 + 511), 0x5A);
}

TEST_F(BootloaderTest, RefusesWrongLengthsUnknownCodesAndMissingKeys) {
  struct Case {
    std::string request;
    std::string answer;
    const char* what;
  };
  const std::string fullWrite = HalfPage(0, std::vector<uint8_t>(512, 0));
  const Case cases[] = {
      {Bytes({0x00, 0x00}), Bytes({1}), "information with a byte too many"},
      {Bytes({0x01}), Bytes({1}), "select without page"},
      {Bytes({0x01, 10, 0}), Bytes({1}), "select with a byte too many"},
      {Bytes({0x02, 0x00}), Bytes({1}), "erase with a byte too many"},
      {Bytes({0x05, 0x00}), Bytes({1}), "restart with a byte too many"},
      {Bytes({0x06, 0xA5}), Bytes({1}), "keys short"},
      {Bytes({0x07, 0x3C}), Bytes({1}), "signature short"},
      {Bytes({0x04}), Bytes({1}), "unknown code 4"},
      {Bytes({0xFF, 1, 2}), Bytes({1}), "unknown code FF"},
      {Bytes({0x03}), "", "truncated write: no answer"},
      {fullWrite.substr(0, 200), "", "truncated write: no answer"},
      {fullWrite + "x", Bytes({1}), "write with a byte too many"},
      {Bytes({0x02}), Bytes({1}), "erase without keys and page"},
      {Bytes({0x07, 0x3C, 0x5A}), Bytes({1}), "signature without keys"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Request(c.request), c.answer) << c.what;
  }
  ASSERT_EQ(Request(Bytes({0x01, 20})), Bytes({0}));
  // Selecting a page works without keys, but writing does not.
  EXPECT_EQ(Request(fullWrite), Bytes({1})) << "write without keys";
  // Other keys are taken, but then nothing can be erased or written.
  EXPECT_EQ(Request(Bytes({0x06, 0x00, 0x00})), Bytes({0}));
  EXPECT_EQ(Request(Bytes({0x02})), Bytes({1}));
  EXPECT_EQ(Request(Bytes({0x07, 0x3C, 0x5A})), Bytes({1}));
  EXPECT_EQ(amp->Flash().Signature(62), 0xFFFF);
}

TEST_F(BootloaderTest, OnlyPagesTenToTheSignaturePageMayBeErasedOrWritten) {
  SetKeys();
  const struct {
    int page;
    int status;
  } cases[] = {{0, 1}, {9, 1}, {10, 0}, {40, 0}, {62, 0}, {63, 1}, {125, 1}, {200, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(Request(Bytes({0x01, c.page})), Bytes({0})) << "selecting any page succeeds";
    EXPECT_EQ(Request(Bytes({0x02})), Bytes({c.status})) << "erase page " << c.page;
    // A successful half-page write answers 0 at once and 0 again after 13 ms, both within the 20
    // ms wait. A refused write answers a single 1.
    EXPECT_EQ(Request(HalfPage(0, std::vector<uint8_t>(512, 0x11)), milliseconds(20)),
              c.status ? Bytes({1}) : Bytes({0, 0}))
        << "write page " << c.page;
  }
  EXPECT_EQ(Request(HalfPage(2, std::vector<uint8_t>(512, 0x11))), Bytes({1})) << "half 2";
  // A 16 KB part seals page 29.
  Make(FlashMemory{}, 0x81);
  SetKeys();
  Request(Bytes({0x01, 30}));
  EXPECT_EQ(Request(Bytes({0x02})), Bytes({1}));
  Request(Bytes({0x01, 29}));
  EXPECT_EQ(Request(Bytes({0x02})), Bytes({0}));
}

TEST_F(BootloaderTest, EraseAndWriteAnswerAfterTheirTimes) {
  SetKeys();
  Request(Bytes({0x01, 10}));
  amp->OnTransfer(Bytes({0x02}));
  // The erase status comes at exactly 20 ms, not at 19999 µs.
  host.Advance(microseconds(19999));
  EXPECT_EQ(host.Output(), "");
  host.Advance(microseconds(1));
  EXPECT_EQ(host.Output(), Bytes({0}));

  std::vector<uint8_t> page(512);
  for (int i = 0; i < 512; ++i)
    page[i] = static_cast<uint8_t>(i * 3);
  amp->OnTransfer(HalfPage(0, page));
  // Output gives only what arrived since it was last read, which is why the next check can expect
  // nothing.
  EXPECT_EQ(host.Output(), Bytes({0})) << "first status at once";
  host.Advance(microseconds(12999));
  EXPECT_EQ(host.Output(), "");
  host.Advance(microseconds(1));
  EXPECT_EQ(host.Output(), Bytes({0}));
  amp->OnTransfer(HalfPage(1, page));
  EXPECT_EQ(host.Output(), Bytes({0}));
  // For half 1 the second status and the CRC of the whole page (high byte, then low) arrive 13 ms
  // later as a single transfer.
  host.Advance(microseconds(13000));
  const uint16_t crc = Crc16Kermit(page);
  ASSERT_EQ(host.sent.size(), 1u) << "second status and CRC in one transfer";
  EXPECT_EQ(host.Output(), Bytes({0, crc >> 8, crc & 0xFF}));
}

TEST_F(BootloaderTest, FullProgrammingWithCrcCheckThenRestartIntoTheApplication) {
  std::vector<std::vector<uint8_t>> pages;
  for (int p = 0; p < 3; ++p) {
    std::vector<uint8_t> page(512);
    for (int i = 0; i < 512; ++i)
      page[i] = static_cast<uint8_t>(i ^ (p * 37));
    pages.push_back(page);
  }
  // The header is copied over the start of the first page, page 10, and FirmwareVersion later
  // reads it from there.
  const std::vector<uint8_t> header =
      FirmwareHeader::Build("2025.02.20.1138", "Feb 20 2025", "11:38:00", "KT260");
  std::copy(header.begin(), header.end(), pages[0].begin());

  SetKeys();
  // Erasing signature page 62 comes before any program page is written.
  ASSERT_EQ(Request(Bytes({0x01, 62})), Bytes({0}));
  ASSERT_EQ(Request(Bytes({0x02})), Bytes({0}));
  for (int p = 0; p < 3; ++p) {
    ASSERT_EQ(Request(Bytes({0x01, 10 + p})), Bytes({0}));
    ASSERT_EQ(Request(Bytes({0x02})), Bytes({0}));
    ASSERT_EQ(Request(HalfPage(0, pages[p])), Bytes({0, 0}));
    const std::string answer = Request(HalfPage(1, pages[p]));
    ASSERT_EQ(answer.size(), 4u);
    const uint16_t deviceCrc = static_cast<uint16_t>(static_cast<uint8_t>(answer[2]) << 8 |
                                                     static_cast<uint8_t>(answer[3]));
    EXPECT_EQ(deviceCrc, Crc16Kermit(pages[p])) << "page " << 10 + p;
    EXPECT_TRUE(std::equal(pages[p].begin(), pages[p].end(), amp->Flash().Page(10 + p).begin()));
  }
  // Set the signature, confirm it through the information reply, then take keys 0,0, which leave
  // erasing and writing refused.
  ASSERT_EQ(Request(Bytes({0x07, 0x3C, 0x5A})), Bytes({0}));
  ASSERT_EQ(Request(Bytes({0x00})).substr(6, 2), Bytes({0x5A, 0x3C}));
  ASSERT_EQ(Request(Bytes({0x06, 0, 0})), Bytes({0}));

  // The restart gives no answer and leaves at once. 500 ms later the amplifier is in the
  // application with the application serial and the new firmware version.
  EXPECT_EQ(Request(Bytes({0x05}), milliseconds(0)), "");
  EXPECT_EQ(amp->Mode(), AmplifierMode::Away);
  host.Advance(milliseconds(500));
  ASSERT_EQ(amp->Mode(), AmplifierMode::Application);
  EXPECT_EQ(host.serial, "$CUF:0:37");
  EXPECT_EQ(amp->FirmwareVersion(), "2025.02.20.1138");
}

TEST_F(BootloaderTest, WritingAnUnerasedPageAndsTheBits) {
  SetKeys();
  Request(Bytes({0x01, 11}));
  Request(Bytes({0x02}));
  Request(HalfPage(0, std::vector<uint8_t>(512, 0xF0)));
  Request(HalfPage(1, std::vector<uint8_t>(512, 0xF0)));
  // Writing 0x3C over 0xF0 without an erase gives 0xF0 & 0x3C = 0x30. The reported CRC is computed
  // over the resulting flash, not over the bytes sent.
  Request(HalfPage(0, std::vector<uint8_t>(512, 0x3C)));
  const std::vector<uint8_t> expected(512, 0x30);
  const std::string answer = Request(HalfPage(1, std::vector<uint8_t>(512, 0x3C)));
  const uint16_t crc = Crc16Kermit(expected);
  EXPECT_EQ(answer, Bytes({0, 0, crc >> 8, crc & 0xFF}));
  EXPECT_EQ(amp->Flash().At(11 * 512 + 7), 0x30);
}

TEST_F(BootloaderTest, RestartRuleFollowsTheStoredSignature) {
  // No signature: back in the bootloader.
  Request(Bytes({0x05}), milliseconds(500));
  EXPECT_EQ(amp->Mode(), AmplifierMode::Bootloader);
  EXPECT_EQ(host.appearances.size(), 2u);
  // A signature: the application.
  SetKeys();
  Request(Bytes({0x07, 0x3C, 0x5A}));
  Request(Bytes({0x05}), milliseconds(500));
  EXPECT_EQ(amp->Mode(), AmplifierMode::Application);
  // A wrong signature counts as none.
  Make(FlashMemory{});
  SetKeys();
  // 0x3D 0x5A is stored as a signature, but it is not the value that leads into the application.
  Request(Bytes({0x07, 0x3D, 0x5A}));
  Request(Bytes({0x05}), milliseconds(500));
  EXPECT_EQ(amp->Mode(), AmplifierMode::Bootloader);
}

TEST_F(BootloaderTest, KeysAndPageAreForgottenOnReentry) {
  SetKeys();
  Request(Bytes({0x01, 12}));
  Request(Bytes({0x05}), milliseconds(500));
  ASSERT_EQ(amp->Mode(), AmplifierMode::Bootloader);
  // After the restart the earlier keys and page selection are gone, so an erase is refused.
  EXPECT_EQ(Request(Bytes({0x02})), Bytes({1}));
}

}  // namespace
}  // namespace jxsim::testing
