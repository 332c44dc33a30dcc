// Virtual amplifiers on a temporary bus, through the real bridge library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "byte_string.h"
#include "crc16_kermit.h"
#include "firmware_header.h"
#include "si_usbxp.h"
#include "simulator.h"
#include "temporary_bus.h"
#include "wait_until.h"

namespace jxsim {
namespace {

using namespace std::chrono_literals;

using jxtest::WaitUntil;

using jxsim::testing::Bytes;

// Fixture that gives each test a fresh temporary bus and a Simulator serving it, and reaches the
// simulated amplifiers only through the SI_ bridge calls, as a host program would.
class SimulatorBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = m_temporaryBus.Path();
    // Read and write time-outs of 1000 ms bound every SI_Read and SI_Write below, so a missing
    // answer makes Read or ReadLine return short instead of hanging.
    SI_SetTimeouts(1000, 1000);
    simulator = std::make_unique<Simulator>(bus);
  }
  void TearDown() override {
    // Handles are closed while the simulator still serves the bus; a test that replaced
    // `simulator` leaves its newest one to be destroyed here.
    for (SI_HANDLE h : m_handles)
      SI_Close(h);
    simulator.reset();
  }

  static AmplifierOptions Fast(const std::string& name = "amp1") {
    AmplifierOptions options;
    options.name = name;
    options.timings = AmplifierTimings::Zero();
    return options;
  }

  // The index of the bus device with this link name and serial, or -1.
  static int Find(const std::string& link, const std::string& serial) {
    uint32_t count = 0;
    if (SI_GetNumDevices(&count) != SI_SUCCESS)
      return -1;
    for (uint32_t i = 0; i < count; ++i) {
      char text[SI_MAX_DEVICE_STRLEN];
      // A device whose link name cannot be read, or does not match, is skipped before its serial
      // is asked for.
      if (SI_GetProductString(i, text, sizeof text, SI_RETURN_LINK_NAME) != SI_SUCCESS ||
          link != text) {
        continue;
      }
      // Both link name and serial must match, so an application and a bootloader that share link
      // name "amp1" are told apart by serial alone.
      if (SI_GetProductString(i, text, sizeof text, SI_RETURN_SERIAL_NUMBER) == SI_SUCCESS &&
          serial == text) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  SI_HANDLE Open(const std::string& link, const std::string& serial) {
    int index = -1;
    // WaitUntil polls Find, so a device that is published a little after Plug or after a mode
    // switch is still found; `index` keeps the last result, which is -1 if the wait ran out.
    EXPECT_TRUE(WaitUntil([&] { return (index = Find(link, serial)) >= 0; }))
        << link << " " << serial;
    SI_HANDLE handle = nullptr;
    if (index >= 0) {
      EXPECT_EQ(SI_Open(static_cast<uint32_t>(index), &handle), SI_SUCCESS);
      // Every opened handle is kept, so TearDown closes it even when the test stops at a failed
      // assertion.
      m_handles.push_back(handle);
    }
    return handle;
  }

  static void Write(SI_HANDLE h, const std::string& bytes) {
    uint32_t written = 0;
    // A failed ASSERT in this helper ends only the helper, not the test that called it.
    ASSERT_EQ(SI_Write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &written, nullptr),
              SI_SUCCESS);
    ASSERT_EQ(written, bytes.size());
  }

  // Reads exactly `count` bytes, or what came within the time-out.
  static std::string Read(SI_HANDLE h, std::size_t count) {
    std::string got;
    char buffer[4096];
    // Each SI_Read asks only for the bytes still missing, so bytes past `count` stay queued for
    // the next read.
    while (got.size() < count) {
      uint32_t n = 0;
      // A failed read, such as a time-out, ends the loop, and the bytes gathered so far are
      // returned.
      if (SI_Read(h, buffer, static_cast<uint32_t>(count - got.size()), &n, nullptr) != SI_SUCCESS)
        break;
      got.append(buffer, n);
    }
    return got;
  }

  static std::string ReadLine(SI_HANDLE h) {
    std::string got;
    // Reads one byte at a time until the text ends with CR LF, so "$SVI:2:05\r\n" takes eleven
    // reads; the size check keeps substr from running on fewer than two bytes.
    while (got.size() < 2 || got.substr(got.size() - 2) != "\r\n") {
      const std::string next = Read(h, 1);
      if (next.empty())
        break;
      got += next;
    }
    return got;
  }

  std::filesystem::path bus;
  std::unique_ptr<Simulator> simulator;

 private:
  jxtest::TemporaryBus m_temporaryBus;
  std::vector<SI_HANDLE> m_handles;
};

TEST_F(SimulatorBusTest, AnswersThroughTheLibraryWithItsProductStrings) {
  ASSERT_TRUE(simulator->Plug(Fast()));
  SI_HANDLE h = Open("amp1", "$CUF:0:37");
  ASSERT_NE(h, nullptr);
  char text[SI_MAX_DEVICE_STRLEN];
  // Index 0 is amp1, because it is the only device on the bus in this test.
  ASSERT_EQ(SI_GetProductString(0, text, sizeof text, SI_RETURN_VID), SI_SUCCESS);
  EXPECT_STREQ(text, "10C4");
  ASSERT_EQ(SI_GetProductString(0, text, sizeof text, SI_RETURN_PID), SI_SUCCESS);
  EXPECT_STREQ(text, "EA61");
  Write(h, "$QDI:1\r\n");
  EXPECT_EQ(ReadLine(h), "$QDI:1:JX740 Version Jun 11 2024 09:00:00\r\n");
  Write(h, "$SVI:2:05");  // no CR LF: the transfer ends the line
  EXPECT_EQ(ReadLine(h), "$SVI:2:05\r\n");
  EXPECT_EQ(simulator->Status("amp1")->current.inputLevel[1], 5);
  // Each of the two writes counts as one transfer, including the one without CR LF.
  EXPECT_EQ(simulator->TransfersReceived("amp1"), 2);
  EXPECT_GE(simulator->ConnectionsAccepted("amp1"), 1);
}

TEST_F(SimulatorBusTest, UpdateSwitchesToTheBootloaderAndBackUnderTheSameLink) {
  AmplifierOptions options = Fast();
  options.timings.reenumerate = 50ms;
  ASSERT_TRUE(simulator->Plug(options));
  SI_HANDLE app = Open("amp1", "$CUF:0:37");
  Write(app, "$SUF:3:37\r\n");
  ASSERT_TRUE(simulator->WaitForMode("amp1", AmplifierMode::Bootloader, 5s));
  // The old handle belongs to the device that left.
  char buffer[16];
  uint32_t n = 0;
  EXPECT_NE(SI_Read(app, buffer, sizeof buffer, &n, nullptr), SI_SUCCESS);

  // The link name is the same but the serial differs, so Find picks the bootloader and not the
  // application that left.
  SI_HANDLE boot = Open("amp1", "$CUF:3:37");
  ASSERT_NE(boot, nullptr);
  // One 512-byte page, filled with 0xFF and then overwritten at its start by the firmware header.
  std::vector<uint8_t> page(512, 0xFF);
  const std::vector<uint8_t> header =
      FirmwareHeader::Build("2025.02.20.1138", "Feb 20 2025", "11:38:00", "KT260");
  std::copy(header.begin(), header.end(), page.begin());
  Write(boot, Bytes({0x06, 0xA5, 0xF1}));
  EXPECT_EQ(Read(boot, 1), Bytes({0}));
  // The same pair of commands runs with 62 and then with 10; the final flash check looks at offset
  // 10 * 512 = 5120.
  for (int p : {62, 10}) {
    Write(boot, Bytes({0x01, p}));
    EXPECT_EQ(Read(boot, 1), Bytes({0}));
    Write(boot, Bytes({0x02}));
    EXPECT_EQ(Read(boot, 1), Bytes({0}));
  }
  // The page goes in two 256-byte halves, each behind a two-byte prefix; half 1 carries page bytes
  // 256 to 511, and each half is answered by two zero bytes.
  for (int half : {0, 1}) {
    Write(boot, Bytes({0x03, half}) +
                    std::string(page.begin() + half * 256, page.begin() + half * 256 + 256));
    EXPECT_EQ(Read(boot, 2), Bytes({0, 0}));
  }
  // After the second half, two more bytes arrive: the CRC-16/Kermit of the whole page, high byte
  // first.
  const uint16_t crc = Crc16Kermit(page);
  EXPECT_EQ(Read(boot, 2), Bytes({crc >> 8, crc & 0xFF}));
  Write(boot, Bytes({0x07, 0x3C, 0x5A}));
  EXPECT_EQ(Read(boot, 1), Bytes({0}));
  Write(boot, Bytes({0x00}));
  EXPECT_EQ(Read(boot, 9), Bytes({'B', 'L', 1, 0, 0, 0, 0x5A, 0x3C, 0x83}));
  Write(boot, Bytes({0x05}));
  ASSERT_TRUE(simulator->WaitForMode("amp1", AmplifierMode::Application, 5s));

  // The application returns under its first serial and now reports the version from the header
  // that was written to the page.
  SI_HANDLE updated = Open("amp1", "$CUF:0:37");
  Write(updated, "$QDI:5\r\n");
  EXPECT_EQ(ReadLine(updated), "$QDI:5:2025.02.20.1138\r\n");
  EXPECT_EQ(simulator->Status("amp1")->firmwareVersion, "2025.02.20.1138");
  const auto flash = simulator->Flash("amp1");
  ASSERT_TRUE(flash);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), flash->begin() + 10 * 512));
}

TEST_F(SimulatorBusTest, PlugUnplugAndList) {
  std::string error;
  ASSERT_TRUE(simulator->Plug(Fast("b"), &error)) << error;
  AmplifierOptions legacy = Fast("a");
  legacy.legacy = true;
  legacy.model = "RV120";
  legacy.firmwareVersion = "2019.06.02.0643";
  ASSERT_TRUE(simulator->Plug(legacy, &error)) << error;
  EXPECT_FALSE(simulator->Plug(Fast("a"), &error));
  EXPECT_NE(error.find("already"), std::string::npos) << error;
  EXPECT_FALSE(simulator->Plug(Fast("a/b"), &error));

  const auto list = simulator->List();
  // "a" is listed first, although "b" was plugged first.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "a");
  EXPECT_EQ(list[0].firmwareVersion, "2019.06.02.0643");
  SI_HANDLE h = Open("a", "$CUF:0:37");
  Write(h, "$QDI:1\r\n");
  // The identity answer is built from firmwareVersion "2019.06.02.0643", giving "Jun  2 2019
  // 06:43:00", with the day padded to two characters.
  EXPECT_EQ(ReadLine(h), "$QDI:1:JX740 Version Jun  2 2019 06:43:00\r\n");
  Write(h, "$QDI:5\r\n");
  // The query that returns the firmware version in the update test gets an empty field from this
  // legacy amplifier.
  EXPECT_EQ(ReadLine(h), "$QDI:5:\r\n");

  ASSERT_TRUE(simulator->Unplug("a"));
  // Unplug keeps the amplifier's record, with mode Away, but removes its socket file from the bus
  // directory.
  EXPECT_EQ(simulator->Status("a")->mode, AmplifierMode::Away);
  EXPECT_FALSE(std::filesystem::exists(bus / "a.sock"));
  ASSERT_TRUE(simulator->Plug(Fast("a")));
  // Plugging the same name again reuses the kept record, so the model stays RV120 although
  // Fast("a") sets none.
  EXPECT_EQ(simulator->Status("a")->model, "RV120") << "plugged in again, not made anew";
  EXPECT_FALSE(simulator->Unplug("nobody"));
}

TEST_F(SimulatorBusTest, NameServedByAnotherServerIsRefused) {
  ASSERT_TRUE(simulator->Plug(Fast()));
  Simulator other(bus);
  std::string error;
  EXPECT_FALSE(other.Plug(Fast(), &error));
  EXPECT_NE(error.find("already serves"), std::string::npos) << error;
  EXPECT_FALSE(other.Status("amp1"));
  EXPECT_EQ(simulator->Status("amp1")->mode, AmplifierMode::Application);
}

TEST_F(SimulatorBusTest, LeavingTheBusFailsTheHandleAndStaysAway) {
  ASSERT_TRUE(simulator->Plug(Fast()));
  SI_HANDLE h = Open("amp1", "$CUF:0:37");
  AmplifierFault fault;
  fault.kind = AmplifierFault::Kind::LeaveNow;
  ASSERT_TRUE(simulator->SetFault("amp1", fault));
  ASSERT_TRUE(simulator->WaitForMode("amp1", AmplifierMode::Away, 1s));
  // The old handle may still accept writes for a moment, so the check polls until SI_Write fails.
  EXPECT_TRUE(WaitUntil([&] {
    uint32_t written = 0;
    return SI_Write(h, "$QDI:1\r\n", 8, &written, nullptr) != SI_SUCCESS;
  }));
  // Starting the count at 1 makes the later 0 prove that SI_GetNumDevices wrote it.
  uint32_t count = 1;
  EXPECT_EQ(SI_GetNumDevices(&count), SI_SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST_F(SimulatorBusTest, LoadsFirmwareFromIntelHex) {
  const std::vector<uint8_t> header =
      FirmwareHeader::Build("2025.02.20.1138", "Feb 20 2025", "11:38:00", "KT260");
  std::string hex;
  // Builds Intel HEX data records of up to 16 header bytes each, from address 0x1400 on; the last
  // record is shorter when the header size is not a multiple of 16.
  for (std::size_t offset = 0; offset < header.size(); offset += 16) {
    const std::size_t count = std::min<std::size_t>(16, header.size() - offset);
    const uint32_t address = 0x1400 + static_cast<uint32_t>(offset);
    // The checksum is the two's complement of the sum of the count, both address bytes, type 00
    // and the data; for example, the first record starts at 16 + 0x14 + 0x00 = 0x24.
    uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF));
    char line[64];
    std::snprintf(line, sizeof line, ":%02zX%04X00", count, address);
    hex += line;
    for (std::size_t i = 0; i < count; ++i) {
      std::snprintf(line, sizeof line, "%02X", header[offset + i]);
      hex += line;
      sum = static_cast<uint8_t>(sum + header[offset + i]);
    }
    std::snprintf(line, sizeof line, "%02X\r\n", static_cast<uint8_t>(-sum));
    hex += line;
  }
  // The end-of-file record, followed by a text line that names the firmware version.
  hex += ":00000001FF\r\n  FW_VERSION  = 2025.02.20.1138\r\n";
  const std::filesystem::path good = bus.parent_path() / "good.hex";
  const std::filesystem::path bad = bus.parent_path() / "bad.hex";
  std::ofstream(good) << hex;
  std::ofstream(bad) << hex.substr(0, hex.size() / 2);
  AmplifierOptions options = Fast();
  options.firmwareHexFile = good;
  std::string error;
  ASSERT_TRUE(simulator->Plug(options, &error)) << error;
  EXPECT_EQ(simulator->Status("amp1")->firmwareVersion, "2025.02.20.1138");
  EXPECT_EQ(simulator->Status("amp1")->mode, AmplifierMode::Application);
  options.name = "amp2";
  options.firmwareHexFile = bad;
  EXPECT_FALSE(simulator->Plug(options, &error));
  // The error must name the failing file, and the failed plug leaves no "amp2" record behind.
  EXPECT_NE(error.find("bad.hex"), std::string::npos) << error;
  EXPECT_FALSE(simulator->Status("amp2"));
}

TEST_F(SimulatorBusTest, StateDirectoryKeepsFlashSettingsAndIdentityAcrossRuns) {
  const std::filesystem::path state = bus.parent_path() / "state";
  simulator = std::make_unique<Simulator>(bus, state);
  ASSERT_TRUE(simulator->Plug(Fast()));
  SI_HANDLE h = Open("amp1", "$CUF:0:37");
  for (const char* line : {"$SDI:4:KT210\r\n", "$SVO:4:17\r\n", "$SDF:3:37\r\n"}) {
    Write(h, line);
    EXPECT_EQ(ReadLine(h), line);
  }
  // Destroying the simulator stores amp1's flash in the state directory and removes its socket
  // from the bus.
  simulator.reset();
  ASSERT_TRUE(std::filesystem::exists(state / "amp1.flash"));
  EXPECT_FALSE(std::filesystem::exists(bus / "amp1.sock"));

  simulator = std::make_unique<Simulator>(bus, state);
  AmplifierOptions options = Fast();
  options.firmwareVersion = "2025.02.20.1138";  // the stored amplifier wins
  ASSERT_TRUE(simulator->Plug(options));
  const auto status = simulator->Status("amp1");
  EXPECT_EQ(status->model, "KT210");
  EXPECT_EQ(status->powerOn.outputLevel[3], 17);
  EXPECT_EQ(status->current.outputLevel[3], 17);
  // This is the default version from the first run, with the same date and time as the first
  // test's identity answer, not the value set in the options.
  EXPECT_EQ(status->firmwareVersion, "2024.06.11.0900");
}

TEST_F(SimulatorBusTest, EventSinkReportsAttachDetachAndModeSwitch) {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The sink appends under `mutex`, and the test holds that mutex while it reads `lines`.
  simulator->SetEventSink(
      [&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
      },
      true);
  ASSERT_TRUE(simulator->Plug(Fast()));
  SI_HANDLE h = Open("amp1", "$CUF:0:37");
  Write(h, "$SUF:3:37\r\n");
  ASSERT_TRUE(simulator->WaitForMode("amp1", AmplifierMode::Bootloader, 5s));
  std::lock_guard lock(mutex);
  const auto has = [&](const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("amp1: attached in application mode"));
  // Sent bytes are logged in quotes, with CR and LF written out as \r and \n, hence the escaped
  // backslashes in this pattern.
  EXPECT_TRUE(has("amp1 <- \"$SUF:3:37\\r\\n\""));
  EXPECT_TRUE(has("amp1: detached"));
  EXPECT_TRUE(has("amp1: switched from application to bootloader mode"));
  EXPECT_TRUE(has("amp1: attached in bootloader mode, serial $CUF:3:37"));
}

}  // namespace
}  // namespace jxsim
