// The firmware header, Intel HEX loading and the state files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "amplifier_state_store.h"
#include "application_mode.h"
#include "firmware_header.h"
#include "flash_memory.h"
#include "intel_hex.h"
#include "temp_dir.h"

namespace jxsim {
namespace {

// Each case gives the text, whether it is valid, and the version and date expected from it.
TEST(FirmwareHeaderTest, ParsesFieldsInAnyOrderLaterWinsUnknownIgnored) {
  const struct {
    const char* text;
    bool valid;
    const char* version;
    const char* date;
  } cases[] = {
      {"JXFW;version=2025.02.20.1138;date=Feb 20 2025;time=11:38:00;target=KT260", true,
       "2025.02.20.1138", "Feb 20 2025"},
      {"JXFW;date=Jun  2 2019;x=y;version=1;version=2;junk", true, "2", "Jun  2 2019"},
      {"JXFW;", true, "", ""},
      {"JXFW", false, "", ""},
      {"jxfw;version=1", false, "", ""},
      {"JXFW;version=1\x7f", false, "", ""},
  };
  for (const auto& c : cases) {
    const FirmwareHeader header = FirmwareHeader::Parse(c.text);
    EXPECT_EQ(header.Valid(), c.valid) << c.text;
    EXPECT_EQ(header.Version(), c.version) << c.text;
    EXPECT_EQ(header.Date(), c.date) << c.text;
  }
}

TEST(FirmwareHeaderTest, ReadFromFlashNeedsAZeroWithin512Bytes) {
  FlashMemory flash;
  // Read looks for the header at 0x1400, where it is programmed here.
  flash.Program(0x1400, FirmwareHeader::Build("2025.02.20.1138", "Feb 20 2025", "11:38:00", ""));
  EXPECT_EQ(FirmwareHeader::Read(flash).Time(), "11:38:00");
  FlashMemory unterminated;
  // 19 characters of prefix plus 600 padding bytes make 619, and no zero byte is written because
  // size() excludes the terminator. No zero falls within 512 bytes, so the header is invalid.
  std::string text = "JXFW;version=1;pad=" + std::string(600, 'x');
  unterminated.Program(0x1400,
                       std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_FALSE(FirmwareHeader::Read(unterminated).Valid());
  EXPECT_FALSE(FirmwareHeader::Read(FlashMemory{}).Valid()) << "erased flash";
}

TEST(FirmwareHeaderTest, StampsFromVersion) {
  std::string date, time;
  // The date is padded to two characters with a space ("Jun  2"), as in the C __DATE__ form, and
  // the seconds are always 00.
  ASSERT_TRUE(StampsFromVersion("2019.06.02.0643", &date, &time));
  EXPECT_EQ(date, "Jun  2 2019");
  EXPECT_EQ(time, "06:43:00");
  // Month 13 and a version without the HHMM part are both refused.
  EXPECT_FALSE(StampsFromVersion("2019.13.02.0643", &date, &time));
  EXPECT_FALSE(StampsFromVersion("2019.06.02", &date, &time));
}

TEST(IntelHexTest, AcceptsDataAndEndRecordsOnly) {
  IntelHex hex;
  std::string error;
  ASSERT_TRUE(
      hex.Parse(":0414000001020304DE\r\n:02141000abcd62\n:00000001FF\r\nFW_VERSION = x\n", &error))
      << error;
  // Gives one chunk per data record: 4 bytes at 0x1400, then 2 bytes at 0x1410.
  ASSERT_EQ(hex.Chunks().size(), 2u);
  EXPECT_EQ(hex.Chunks()[0].address, 0x1400u);
  EXPECT_EQ(hex.Chunks()[1].bytes, (std::vector<uint8_t>{0xAB, 0xCD}));
  const struct {
    const char* text;
    const char* reason;
  } bad[] = {
      {":0414000001020304DF\r\n:00000001FF\r\n", "checksum"},
      {"0414000001020304DE\r\n:00000001FF\r\n", "does not begin"},
      {":0514000001020304DE\r\n:00000001FF\r\n", "byte count"},
      {":020000021000EC\r\n:00000001FF\r\n", "record type 2"},
      {":0414000001020304DE\r\n", "no end-of-file"},
      {":04140000010203G4DE\r\n:00000001FF\r\n", "not a hex digit"},
      {"", "no end-of-file"},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(hex.Parse(c.text, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(AmplifierStateStoreTest, RoundTripsFlashSettingsAndIdentity) {
  const jxtest::TempDir root("jxsim-state");
  const std::filesystem::path directory = root.Path() / "state";
  {
    // The scope closes this store so that the reload below goes through a fresh one.
    AmplifierStateStore store(directory);
    StoredAmplifier amp;
    amp.identity.model = "RV120";
    amp.identity.deviceCode = 0x84;
    amp.identity.legacy = true;
    amp.identity.link = "usb-3";
    amp.powerOn = DefaultSettings();
    amp.powerOn.band[4] = 9;
    amp.powerOn.outputEnabled[2] = false;
    const uint8_t bytes[] = {1, 2, 3};
    amp.flash.Program(0x2000, bytes);
    amp.plugged = false;
    std::string error;
    ASSERT_TRUE(store.Save("amp-1", amp, &error)) << error;
  }
  struct stat info {};
  ASSERT_EQ(::stat((directory / "amp-1.flash").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  AmplifierStateStore store(directory);
  EXPECT_EQ(store.Names(), std::vector<std::string>{"amp-1"});
  StoredAmplifier loaded;
  std::string error;
  ASSERT_TRUE(store.Load("amp-1", &loaded, &error)) << error;
  EXPECT_EQ(loaded.identity.model, "RV120");
  EXPECT_EQ(loaded.identity.deviceCode, 0x84);
  EXPECT_TRUE(loaded.identity.legacy);
  EXPECT_EQ(loaded.identity.link, "usb-3");
  // hardwareModel was never set before Save, yet it loads as "JX740".
  EXPECT_EQ(loaded.identity.hardwareModel, "JX740");
  EXPECT_FALSE(loaded.plugged);
  EXPECT_EQ(loaded.powerOn.band[4], 9);
  EXPECT_FALSE(loaded.powerOn.outputEnabled[2]);
  EXPECT_EQ(loaded.flash.At(0x2001), 2);

  // A damaged file is an error, not a crash.
  std::ofstream(directory / "amp-1.flash", std::ios::trunc) << "short";
  EXPECT_FALSE(store.Load("amp-1", &loaded, &error));
  // Nothing is loaded from a directory that others may write to.
  ::chmod(directory.c_str(), 0777);
  EXPECT_THROW(AmplifierStateStore{directory}, std::runtime_error);
}

}  // namespace
}  // namespace jxsim
