// The updater's start-up and shut-down against virtual amplifiers on a private bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "carried_files.h"
#include "file_bytes.h"
#include "simulator.h"
#include "temp_dir.h"
#include "temporary_bus.h"
#include "updater_shell.h"
#include "wait_until.h"

namespace jx::test {
namespace {

// Each test gets a private bus with a simulator on it and a temporary runtime directory that
// serves as the base for the lock file and the work folders. Members are built in declaration
// order, so m_bus already exists when the constructor body passes its path to the simulator.
class UpdaterShellTest : public testing::Test {
 protected:
  UpdaterShellTest() { m_simulator = std::make_unique<jxsim::Simulator>(m_bus.Path()); }
  // The sink is cleared before the simulator is destroyed, so a callback that captures this
  // fixture is detached first.
  ~UpdaterShellTest() override {
    m_simulator->SetEventSink(nullptr, false);
    m_simulator.reset();
  }

  // Every shell a test builds uses the same lock path, which is how a second shell can see a first
  // one.
  UpdaterShellOptions Options() const {
    UpdaterShellOptions options;
    options.lockFile = m_runtime.Path() / "JX740_Updater.lock";
    options.workBase = m_runtime.Path();
    return options;
  }

  // The runtime directory's entries other than the lock file.
  std::vector<std::string> WorkFolders() const {
    std::vector<std::string> names = Entries(m_runtime.Path());
    std::erase(names, "JX740_Updater.lock");
    return names;
  }

  // Zero timings let the mode change happen at once. The wait of up to ten seconds uses the name
  // "amp1", the only name these tests check.
  void Plug(bool inBootloader) {
    jxsim::AmplifierOptions options;
    options.timings = jxsim::AmplifierTimings::Zero();
    options.startInBootloader = inBootloader;
    std::string error;
    ASSERT_TRUE(m_simulator->Plug(options, &error)) << error;
    ASSERT_TRUE(m_simulator->WaitForMode(
        "amp1", inBootloader ? jxsim::AmplifierMode::Bootloader : jxsim::AmplifierMode::Application,
        std::chrono::seconds{10}));
  }

  // Lines may come in while the test reads them, so the mutex guards m_events. Events() hands back
  // a copy, so HasEvent searches it without holding the lock.
  void RecordEvents() {
    m_simulator->SetEventSink(
        [this](const std::string& line) {
          std::lock_guard lock(m_eventsMutex);
          m_events.push_back(line);
        },
        true);
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(m_eventsMutex);
    return m_events;
  }
  bool HasEvent(const std::string& line) {
    const std::vector<std::string> events = Events();
    return std::find(events.begin(), events.end(), line) != events.end();
  }

  jxtest::TemporaryBus m_bus;
  jxtest::TempDir m_runtime{"jx740-runtime"};
  std::unique_ptr<jxsim::Simulator> m_simulator;
  std::mutex m_eventsMutex;
  std::vector<std::string> m_events;
};

// After Start, the runtime directory holds only the lock file and one work folder. The folder is
// 0700, its two files are 0600 and owned by the user, and they carry the resource firmware and the
// carried bridge bytes. The API functions resolve inside the written library. Shutdown removes the
// folder.
TEST_F(UpdaterShellTest, StartWritesBothFilesPrivatelyAndLoadsTheLibraryFromThere) {
  Plug(false);
  UpdaterShell shell(Options());
  ASSERT_EQ(shell.Start(), UpdaterShell::StartResult::Started) << shell.ErrorText();
  const std::filesystem::path folder = shell.WorkFolderPath();
  EXPECT_EQ(folder.parent_path(), m_runtime.Path());
  EXPECT_EQ(WorkFolders(), std::vector<std::string>{folder.filename().string()});
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"JX740.hex", "libSiUSBXp.so"}));

  const std::optional<FileInfo> folderInfo = Inspect(folder);
  ASSERT_TRUE(folderInfo);
  EXPECT_EQ(folderInfo->permissions, 0700);
  EXPECT_EQ(folderInfo->owner, getuid());
  for (const char* name : {kBridgeFileName, kFirmwareFileName}) {
    const std::optional<FileInfo> file = Inspect(folder / name);
    ASSERT_TRUE(file) << name;
    EXPECT_TRUE(file->isRegular) << name;
    EXPECT_EQ(file->permissions, 0600) << name;
    EXPECT_EQ(file->owner, getuid()) << name;
  }
  EXPECT_EQ(shell.FirmwarePath(), folder / "JX740.hex");
  EXPECT_EQ(jxtest::ReadFile(shell.FirmwarePath()),
            jxtest::ReadFile(JX_SOURCE_DIR "/resources/firmware/JX740.hex"));
  EXPECT_EQ(jxtest::ReadFile(folder / "libSiUSBXp.so"), *CarriedFile(kBridgeFileName));

  EXPECT_EQ(shell.LibrarySource(), BridgeLoader::Source::File);
  // The address of Open must lie in the library written to the folder, not in any other library
  // the process has loaded.
  EXPECT_EQ(LibraryOf(reinterpret_cast<const void*>(shell.Api().Open)),
            (folder / "libSiUSBXp.so").string());
  uint32_t count = 0;
  ASSERT_EQ(shell.Api().GetNumDevices(&count), SI_SUCCESS);
  EXPECT_EQ(count, 1u);
  shell.Device().DiscoverDevice();
  EXPECT_TRUE(shell.Device().IsOpen());
  EXPECT_EQ(shell.Device().Identity().modelName, "KT260");

  shell.Shutdown();
  EXPECT_FALSE(Inspect(folder));
  EXPECT_TRUE(WorkFolders().empty());
}

// With memoryFileOnly set, the library comes from a memory file. The amplifier still opens and
// identifies itself as a KT260, and shutdown still leaves no work folder.
TEST_F(UpdaterShellTest, MemoryFileServesWhereTheFolderCannotRunCode) {
  Plug(false);
  UpdaterShellOptions options = Options();
  options.memoryFileOnly = true;
  UpdaterShell shell(options);
  ASSERT_EQ(shell.Start(), UpdaterShell::StartResult::Started) << shell.ErrorText();
  EXPECT_EQ(shell.LibrarySource(), BridgeLoader::Source::MemoryFile);
  shell.Device().DiscoverDevice();
  EXPECT_TRUE(shell.Device().IsOpen());
  EXPECT_EQ(shell.Device().Identity().modelName, "KT260");
  shell.Shutdown();
  EXPECT_TRUE(WorkFolders().empty());
}

// Each row gives the mode the amplifier starts in, the exact simulator log line that shows the
// restart request arrived, and whether the amplifier then leaves the bus.
struct ShutdownCase {
  const char* name;
  bool inBootloader;
  const char* received;  // the amplifier's log line for the restart request
  bool restarts;         // leaves the bus and comes back
};

// gtest prints parameters through PrintTo, so a failure names the row and does not dump its
// fields.
void PrintTo(const ShutdownCase& row, std::ostream* out) {
  *out << row.name;
}

class UpdaterShellShutdownTest : public UpdaterShellTest,
                                 public testing::WithParamInterface<ShutdownCase> {};

TEST_P(UpdaterShellShutdownTest, OpenAmplifierGetsTheRestartRequestBeforeItCloses) {
  const ShutdownCase& row = GetParam();
  Plug(row.inBootloader);
  UpdaterShell shell(Options());
  ASSERT_EQ(shell.Start(), UpdaterShell::StartResult::Started) << shell.ErrorText();
  shell.Device().DiscoverDevice();
  ASSERT_TRUE(shell.Device().IsOpen());
  // The count is taken just before shutdown, so one more transfer means the restart request was
  // the only thing sent.
  const int before = m_simulator->TransfersReceived("amp1");
  RecordEvents();

  shell.Shutdown();
  ASSERT_TRUE(jxtest::WaitUntil([&] { return HasEvent(row.received); }))
      << testing::PrintToString(Events());
  EXPECT_EQ(m_simulator->TransfersReceived("amp1"), before + 1);
  // In the bootloader the request makes the amplifier detach. In the application it stays in
  // Application mode and must never detach.
  if (row.restarts) {
    ASSERT_TRUE(jxtest::WaitUntil([&] { return HasEvent("amp1: detached"); }))
        << testing::PrintToString(Events());
  } else {
    EXPECT_EQ(m_simulator->Status("amp1")->mode, jxsim::AmplifierMode::Application);
    EXPECT_FALSE(HasEvent("amp1: detached")) << testing::PrintToString(Events());
  }
  EXPECT_TRUE(WorkFolders().empty());
}

// The expected log line differs by mode: the application row shows a quoted escaped string and the
// bootloader row shows a hex byte.
INSTANTIATE_TEST_SUITE_P(
    Modes, UpdaterShellShutdownTest,
    testing::Values(ShutdownCase{"Application", false, "amp1 <- \"\\x05\"", false},
                    ShutdownCase{"Bootloader", true, "amp1 <- 05", true}),
    [](const testing::TestParamInfo<ShutdownCase>& info) { return info.param.name; });

// CloseDevice closes the amplifier before shutdown, so the transfer count must not move: shutdown
// sends the restart request only to an open amplifier.
TEST_F(UpdaterShellTest, ClosedAmplifierGetsNothingAtShutdown) {
  Plug(false);
  UpdaterShell shell(Options());
  ASSERT_EQ(shell.Start(), UpdaterShell::StartResult::Started) << shell.ErrorText();
  shell.Device().DiscoverDevice();
  shell.Device().CloseDevice(-1);
  const int before = m_simulator->TransfersReceived("amp1");
  shell.Shutdown();
  EXPECT_EQ(m_simulator->TransfersReceived("amp1"), before);
}

// No amplifier is plugged, because starting does not need one. The refused shell's Shutdown leaves
// the first shell's folder and files alone. Once the first shuts down and frees the lock, the same
// second object can start.
TEST_F(UpdaterShellTest, SecondUpdaterIsRefusedAndTouchesNothing) {
  UpdaterShell first(Options());
  ASSERT_EQ(first.Start(), UpdaterShell::StartResult::Started) << first.ErrorText();
  const std::vector<std::string> folders = WorkFolders();

  UpdaterShell second(Options());
  EXPECT_EQ(second.Start(), UpdaterShell::StartResult::AlreadyRunning);
  EXPECT_EQ(second.ErrorText(), "JX740 Updater is already running.");
  second.Shutdown();
  EXPECT_EQ(WorkFolders(), folders);
  EXPECT_EQ(Entries(first.WorkFolderPath()),
            (std::vector<std::string>{"JX740.hex", "libSiUSBXp.so"}));

  first.Shutdown();
  EXPECT_EQ(second.Start(), UpdaterShell::StartResult::Started) << second.ErrorText();
}

// Bytes that are not a library make Start fail with a text that names the bridge library. The API
// pointers stay null and no work folder is left. The inner scope destroys the shell before the
// next one starts.
TEST_F(UpdaterShellTest, LibraryThatCannotLoadEndsInOrder) {
  UpdaterShellOptions options = Options();
  options.bridgeBytes = "not a library";
  {
    UpdaterShell shell(options);
    EXPECT_EQ(shell.Start(), UpdaterShell::StartResult::Failed);
    EXPECT_NE(shell.ErrorText().find("The USB bridge library"), std::string::npos)
        << shell.ErrorText();
    EXPECT_NE(shell.ErrorText().find("cannot be loaded"), std::string::npos) << shell.ErrorText();
    EXPECT_FALSE(shell.Api().GetNumDevices);
    EXPECT_TRUE(WorkFolders().empty());
  }
  // Nothing held: the next start goes through.
  UpdaterShell next(Options());
  EXPECT_EQ(next.Start(), UpdaterShell::StartResult::Started) << next.ErrorText();
}

// descriptor is captured by reference and assigned after OpenMonitor returns, so the hook reads
// the real value when it runs at shutdown. The fcntl check shows the descriptor is still valid and
// CloseMonitor still bound during the hook. A second Shutdown does not run the hook again.
TEST_F(UpdaterShellTest, MonitorHookRunsWhileTheMonitorIsStillOpen) {
  UpdaterShell shell(Options());
  ASSERT_EQ(shell.Start(), UpdaterShell::StartResult::Started) << shell.ErrorText();
  int calls = 0;
  bool openDuringHook = false;
  int descriptor = -1;
  descriptor = shell.OpenMonitor([&] {
    ++calls;
    openDuringHook = fcntl(descriptor, F_GETFD) != -1 && shell.Api().CloseMonitor != nullptr;
  });
  ASSERT_GE(descriptor, 0);
  // The amplifier is plugged only after the monitor is open, so its arrival produces the event
  // that the polling loop waits for.
  Plug(false);
  SI_DEVICE_EVENT events[8];
  int got = 0;
  ASSERT_TRUE(jxtest::WaitUntil([&] {
    got = shell.ReadMonitorEvents(events, 8);
    return got > 0;
  }));

  shell.Shutdown();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(openDuringHook);
  shell.Shutdown();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace jx::test
