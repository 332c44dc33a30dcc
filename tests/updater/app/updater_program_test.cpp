// The JX740_Updater executable as it is shipped: what it needs at load time, and its
// start-up and shut-down as a process.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "file_bytes.h"
#include "instance_lock.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace jx::test {
namespace {

std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return output;
  }
  char buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, got);
  }
  *status = pclose(pipe);
  return output;
}

TEST(UpdaterProgramTest, NeedsNoBridgeLibraryAtLoadTime) {
  int status = 0;
  const std::string dynamic = RunCommand("readelf -d '" JX_UPDATER_PROGRAM "'", &status);
  ASSERT_EQ(status, 0) << dynamic;
  EXPECT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("SiUSBXp"), std::string::npos) << dynamic;
}

// Asking for the help or the version works in a session without a display (a login over
// SSH, a build machine): it needs no window system, whichever one is named.
TEST(UpdaterProgramTest, AnswersHelpAndVersionWithoutADisplay) {
  const char* const platforms[] = {"-u QT_QPA_PLATFORM", "QT_QPA_PLATFORM=xcb"};
  for (const char* platform : platforms) {
    SCOPED_TRACE(platform);
    const std::string env = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + platform + " '";
    int status = 0;
    const std::string version =
        RunCommand(env + JX_UPDATER_PROGRAM "' --version 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << version;
    EXPECT_EQ(version, "JX740_Updater " JX_VERSION "\n");
    const std::string help = RunCommand(env + JX_UPDATER_PROGRAM "' --help 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << help;
    EXPECT_NE(help.find("--version"), std::string::npos) << help;
  }
}

class UpdaterProgramRunTest : public testing::Test {
 protected:
  std::string RunUpdater(int* status) {
    return RunCommand("env XDG_RUNTIME_DIR='" + m_runtime.Path().string() +
                          "' QT_QPA_PLATFORM=offscreen '" JX_UPDATER_PROGRAM "' 2>&1",
                      status);
  }
  jxtest::TempDir m_runtime{"jx740-runtime"};
};

TEST_F(UpdaterProgramRunTest, RunsUntilToldToStopAndLeavesOnlyTheLockFile) {
  // The window runs offscreen; a termination request closes it as Close does.
  const std::string runtime = "XDG_RUNTIME_DIR=" + m_runtime.Path().string();
  char program[] = JX_UPDATER_PROGRAM;
  char* arguments[] = {program, nullptr};
  std::vector<std::string> environment = {runtime, "QT_QPA_PLATFORM=offscreen"};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (!entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("QT_QPA_PLATFORM=")) {
      environment.push_back(entry);
    }
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, arguments, envp.data()), 0);

  // Running: the lock and its work folder with both files.
  const bool running = jxtest::WaitUntil([&] { return Entries(m_runtime.Path()).size() == 2; });
  EXPECT_TRUE(running);
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Entries(m_runtime.Path()), std::vector<std::string>{"JX740_Updater.lock"});
}

TEST_F(UpdaterProgramRunTest, SecondUpdaterSaysSoAndEnds) {
  InstanceLock running;
  std::string error;
  ASSERT_EQ(running.Acquire(m_runtime.Path() / "JX740_Updater.lock", &error),
            InstanceLock::Result::Taken)
      << error;
  int status = 0;
  const std::string output = RunUpdater(&status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(output, "JX740 Updater is already running.\n");
  EXPECT_EQ(Entries(m_runtime.Path()), std::vector<std::string>{"JX740_Updater.lock"});
}

// A lock file that is not the user's own stops the start with a text that names it and says
// what to do, and it is left for the user to remove.
TEST_F(UpdaterProgramRunTest, RefusesALockFileThatIsNotItsOwn) {
  const std::filesystem::path lock = m_runtime.Path() / "JX740_Updater.lock";
  std::filesystem::create_symlink(m_runtime.Path() / "elsewhere", lock);
  int status = 0;
  const std::string output = RunUpdater(&status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(output, "The lock file " + lock.string() +
                        " is not the updater's own: it is a symbolic link. Remove it and start "
                        "the updater again.\n");
  EXPECT_EQ(Entries(m_runtime.Path()), std::vector<std::string>{"JX740_Updater.lock"});
}

}  // namespace
}  // namespace jx::test
