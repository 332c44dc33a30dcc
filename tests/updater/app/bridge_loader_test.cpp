// Loading the carried bridge library at run time: from its file, from a memory file as on a
// noexec mount, and what a library that cannot serve gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "bridge_loader.h"
#include "carried_files.h"
#include "diagnostics.h"
#include "file_bytes.h"
#include "simulator.h"
#include "temp_dir.h"
#include "temporary_bus.h"

namespace jx::test {

using namespace jx::amplifier;
namespace {

// Parameterized tests that load the carried bridge library with BridgeLoader, once from its file
// on disk and once from a memory file. They call through the bound API against a simulator on a
// TemporaryBus. SetUp writes the carried bytes into a private directory, so both the path and the
// bytes reach Load. Each row gives its case name, whether only a memory file may be used, and the
// source Load should report. Further tests cover reloading after Unload, a corrupt library, one
// lacking functions and a missing file.
struct SourceCase {
  const char* name;
  bool memoryFileOnly;
  BridgeLoader::Source expected;
};

// Prints only the row's name, so gtest messages show FromTheFile instead of the struct's raw
// bytes.
void PrintTo(const SourceCase& row, std::ostream* out) {
  *out << row.name;
}

class BridgeLoaderTest : public testing::TestWithParam<SourceCase> {
 protected:
  void SetUp() override {
    // Without the carried bytes the test stops here, before anything is written.
    const std::optional<std::string> bytes = CarriedFile(kBridgeFileName);
    ASSERT_TRUE(bytes);
    m_bytes = *bytes;
    m_path = m_dir.Path() / kBridgeFileName;
    jxtest::WriteFile(m_path, m_bytes);
  }

  // Plugs amp1 in and waits until it runs its application.
  static void PlugAmp1(jxsim::Simulator& simulator) {
    jxsim::AmplifierOptions options;
    options.timings = jxsim::AmplifierTimings::Zero();
    std::string error;
    ASSERT_TRUE(simulator.Plug(options, &error)) << error;
    // Waits up to 10 s for application mode before any bridge call is made.
    ASSERT_TRUE(
        simulator.WaitForMode("amp1", jxsim::AmplifierMode::Application, std::chrono::seconds{10}));
  }

  jxtest::TempDir m_dir{"jx740-loader"};
  std::filesystem::path m_path;
  std::string m_bytes;
};

TEST_P(BridgeLoaderTest, BoundCallsReachAVirtualAmplifier) {
  const SourceCase& row = GetParam();
  jxtest::TemporaryBus bus;
  jxsim::Simulator simulator(bus.Path());
  ASSERT_NO_FATAL_FAILURE(PlugAmp1(simulator));
  std::string error;

  BridgeLoader loader;
  ASSERT_TRUE(loader.Load(m_path, m_bytes, row.memoryFileOnly, &error)) << error;
  EXPECT_EQ(loader.LoadedFrom(), row.expected);
  const BridgeApi& api = loader.Api();
  EXPECT_TRUE(api.IsComplete());
  EXPECT_TRUE(api.HasMonitor());
  EXPECT_TRUE(api.HasTransfers());  // the window waits for replies through them
  // The object holding the bound GetNumDevices must be the written file, or for a memory file a
  // name starting with /proc/self/fd/.
  const std::string from = LibraryOf(reinterpret_cast<const void*>(api.GetNumDevices));
  if (row.expected == BridgeLoader::Source::File) {
    EXPECT_EQ(from, m_path.string());
  } else {
    EXPECT_EQ(from.rfind("/proc/self/fd/", 0), 0u) << from;
  }

  uint32_t count = 0;
  ASSERT_EQ(api.GetNumDevices(&count), SI_SUCCESS);
  // Exactly the one amplifier plugged above.
  ASSERT_EQ(count, 1u);
  char serial[SI_MAX_DEVICE_STRLEN] = {};
  ASSERT_EQ(api.GetProductString(0, serial, sizeof serial, SI_RETURN_SERIAL_NUMBER), SI_SUCCESS);
  EXPECT_STREQ(serial, "$CUF:0:37");
  // The optional count of refused amplifiers is bound too; the device bus refuses none.
  ASSERT_NE(api.GetNumDeniedDevices, nullptr);
  // Starts at 7 so that a call leaving it unwritten fails the 0 check.
  uint32_t denied = 7;
  EXPECT_EQ(api.GetNumDeniedDevices(&denied), SI_SUCCESS);
  EXPECT_EQ(denied, 0u);

  loader.Unload();
  EXPECT_FALSE(loader.IsLoaded());
  // After Unload, GetNumDevices is cleared as well.
  EXPECT_FALSE(loader.Api().GetNumDevices);
}

// Globals, since the sink's lambdas capture nothing; the lock guards each append and the final
// read.
std::mutex g_bridgeLinesLock;
std::vector<std::string> g_bridgeLines;

// The loaded copy of the library writes its diagnostic lines through the program's sink, as
// the linked one does in the other programs.
TEST_P(BridgeLoaderTest, TheLoadedLibraryWritesItsLinesWhereTheProgramsGo) {
  const SourceCase& row = GetParam();
  jxtest::TemporaryBus bus;
  jxsim::Simulator simulator(bus.Path());
  ASSERT_NO_FATAL_FAILURE(PlugAmp1(simulator));
  std::string error;

  const diag::Sink before = diag::CurrentSink();
  diag::SetSink(
      {[](const char* category) { return std::string(category) == "jx740.bridge" ? 1 : 0; },
       [](const char* category, const char* text) {
         std::lock_guard lock(g_bridgeLinesLock);
         g_bridgeLines.push_back(std::string(category) + ": " + text);
       }});
  BridgeLoader loader;
  const bool loaded = loader.Load(m_path, m_bytes, row.memoryFileOnly, &error);
  SI_STATUS opened = SI_SYSTEM_ERROR;
  if (loaded) {
    uint32_t count = 0;
    SI_HANDLE handle = nullptr;
    loader.Api().GetNumDevices(&count);
    opened = loader.Api().Open(0, &handle);
    if (opened == SI_SUCCESS)
      loader.Api().Close(handle);
  }
  // Unload and the sink's restoration come before any ASSERT, so a failing assertion cannot return
  // early and leave the test's sink installed.
  loader.Unload();
  diag::SetSink(before);
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(opened, SI_SUCCESS);
  std::lock_guard lock(g_bridgeLinesLock);
  EXPECT_TRUE(std::any_of(g_bridgeLines.begin(), g_bridgeLines.end(), [](const std::string& line) {
    return line.rfind("jx740.bridge: open amp1", 0) == 0;
  })) << testing::PrintToString(g_bridgeLines);
  // Cleared so that the next row starts without this row's lines.
  g_bridgeLines.clear();
}

// Loading a second time after an unload must not find the first library under a reused
// name (a memory file's number).
TEST_P(BridgeLoaderTest, LoadsAgainAfterUnload) {
  const SourceCase& row = GetParam();
  BridgeLoader loader;
  std::string error;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(loader.Load(m_path, m_bytes, row.memoryFileOnly, &error)) << error;
    uint32_t count = 99;
    EXPECT_EQ(loader.Api().GetNumDevices(&count), SI_SUCCESS);
    loader.Unload();
  }
}

TEST_P(BridgeLoaderTest, CorruptLibraryGivesAMessageAndLoadsNothing) {
  const SourceCase& row = GetParam();
  // Split into two literals because "\x7fELF" would read the E as part of the hex escape.
  const std::string corrupt =
      "\x7f"
      "ELF but not really a library";
  jxtest::WriteFile(m_path.parent_path() / "corrupt.so", corrupt);
  BridgeLoader loader;
  std::string error;
  EXPECT_FALSE(
      loader.Load(m_path.parent_path() / "corrupt.so", corrupt, row.memoryFileOnly, &error));
  EXPECT_FALSE(loader.IsLoaded());
  EXPECT_FALSE(loader.Api().IsComplete());
  // The error is checked in parts: it names the library and says it cannot be loaded.
  EXPECT_NE(error.find("The USB bridge library"), std::string::npos) << error;
  EXPECT_NE(error.find("cannot be loaded"), std::string::npos) << error;
}

TEST_P(BridgeLoaderTest, LibraryWithoutTheDeviceCallsIsRefused) {
  const SourceCase& row = GetParam();
  // JX_PARTIAL_BRIDGE is a build-time path to a library that lacks SI_GetProductString, as the
  // message check below expects.
  const std::string partial = jxtest::ReadFile(JX_PARTIAL_BRIDGE);
  const std::filesystem::path path = m_dir.Path() / "partial.so";
  jxtest::WriteFile(path, partial);
  BridgeLoader loader;
  std::string error;
  EXPECT_FALSE(loader.Load(path, partial, row.memoryFileOnly, &error));
  EXPECT_FALSE(loader.IsLoaded());
  EXPECT_FALSE(loader.Api().GetNumDevices);
  EXPECT_NE(error.find("lacks the function SI_GetProductString"), std::string::npos) << error;
}

// Each test runs once per row, and the name lambda turns the rows into the suffixes FromTheFile
// and FromAMemoryFile.
INSTANTIATE_TEST_SUITE_P(
    Sources, BridgeLoaderTest,
    testing::Values(SourceCase{"FromTheFile", false, BridgeLoader::Source::File},
                    SourceCase{"FromAMemoryFile", true, BridgeLoader::Source::MemoryFile}),
    [](const testing::TestParamInfo<SourceCase>& info) { return info.param.name; });

TEST(BridgeLoaderMissingFileTest, FallsBackToNothingAndSaysWhy) {
  jxtest::TempDir dir{"jx740-loader"};
  BridgeLoader loader;
  std::string error;
  // With empty bytes and the file not present, Load must fail and its error must name the path it
  // tried.
  EXPECT_FALSE(loader.Load(dir.Path() / "libSiUSBXp.so", "", false, &error));
  EXPECT_NE(error.find((dir.Path() / "libSiUSBXp.so").string()), std::string::npos) << error;
}

}  // namespace
}  // namespace jx::test
