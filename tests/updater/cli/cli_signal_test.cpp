// The jx740-update program as a process, told to stop while it writes pages: a hang-up (the
// terminal closed), a termination request, or a reader that went away (`--json | head`).
// Each stops the watching and lets the updates under way finish, so that no amplifier is left
// half-written in its bootloader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli_app.h"
#include "cli_process_fixture.h"
#include "file_bytes.h"
#include "wait_until.h"

namespace jx::test {
namespace {

struct SignalCase {
  const char* name;
  // Tells the running program to stop; may close the reading end of its output.
  std::function<void(pid_t child, int& output)> stop;
  const char* note;  // what it says on its error output
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class CliSignalTest : public CliProcessTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(CliSignalTest, UpdatesUnderWayAreFinished) {
  for (const char* name : {"amp1", "amp2"}) {
    jxsim::AmplifierOptions options = Options(name);
    options.timings = jxsim::AmplifierTimings{};  // a real controller's: about 2 s of pages
    Plug(options);
  }
  // Watching for ten minutes: only the stop ends it sooner.
  Start({"flash", "--all", "--json", "--wait", "600"});
  ASSERT_TRUE(WaitUntilProgramming()) << m_text;
  GetParam().stop(m_child, m_output);

  if (m_output >= 0) {
    ASSERT_TRUE(jxtest::WaitUntil([&] { return !ReadSome(); }, std::chrono::seconds{60}));
  }
  int status = 0;
  ASSERT_TRUE(jxtest::WaitUntil([&] { return ::waitpid(m_child, &status, WNOHANG) == m_child; },
                                std::chrono::seconds{60}));
  m_child = -1;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), cli::kExitDone);
  for (const char* name : {"amp1", "amp2"}) {
    EXPECT_EQ(m_simulator->Status(name)->mode, jxsim::AmplifierMode::Application) << name;
    EXPECT_EQ(VersionOf(name), kBuiltInVersion) << name;
  }
  EXPECT_NE(jxtest::ReadFile(ErrorFile()).find(GetParam().note), std::string::npos)
      << jxtest::ReadFile(ErrorFile());
  if (m_output >= 0) {
    ASSERT_FALSE(Objects().empty());
    EXPECT_EQ(Objects().back()["event"], "summary");
    EXPECT_EQ(Objects().back()["updated"], 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CliSignalTest,
    testing::Values(
        // A closing terminal hangs up the program, and its shell passes the hang-up on again.
        SignalCase{"Hangup",
                   [](pid_t child, int&) {
                     ::kill(child, SIGHUP);
                     ::kill(child, SIGHUP);
                   },
                   "stopping on request"},
        SignalCase{"Terminate", [](pid_t child, int&) { ::kill(child, SIGTERM); },
                   "stopping on request"},
        // The reader goes away: the next write meets a closed pipe.
        SignalCase{"ClosedPipe",
                   [](pid_t, int& output) {
                     ::close(output);
                     output = -1;
                   },
                   ""}),
    [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

}  // namespace
}  // namespace jx::test

namespace jx::test {
namespace {

// A second Ctrl+C stops at once: an amplifier being programmed stays in its bootloader, and
// the program names it and the exact command that finishes it, which then does.
TEST_F(CliProcessTest, SecondInterruptNamesWhatItLeftInTheBootloader) {
  jxsim::AmplifierOptions options = Options("amp1");
  options.timings = jxsim::AmplifierTimings{};
  options.timings.pageErase = std::chrono::milliseconds{200};  // about 10 s of pages
  Plug(options);
  Plug(Options("amp2", kBuiltInVersion));
  Start({"-j", "flash"});
  ASSERT_TRUE(WaitUntilProgramming()) << m_text;
  ASSERT_EQ(::kill(m_child, SIGINT), 0);
  // The second must find the first taken, not merge with it while pending.
  ASSERT_TRUE(jxtest::WaitUntil(
      [&] { return jxtest::ReadFile(ErrorFile()).find("stopping;") != std::string::npos; },
      std::chrono::seconds{30}));
  ASSERT_EQ(::kill(m_child, SIGINT), 0);
  const int status = Finish();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), cli::kExitStopped);
  EXPECT_EQ(m_simulator->Status("amp1")->mode, jxsim::AmplifierMode::Bootloader);

  const std::string command = std::string(JX_UPDATE_PROGRAM) + " flash --device amp1";
  const std::string err = jxtest::ReadFile(ErrorFile());
  EXPECT_NE(err.find("jx740-update: stopped at once; left in the bootloader, waiting for an "
                     "update:\n  amp1\nFinish the update with:\n  " +
                     command + "\n"),
            std::string::npos)
      << err;
  ASSERT_FALSE(Objects().empty()) << m_text;
  EXPECT_EQ(Objects().back(), (QJsonObject{{"event", "stopped"},
                                           {"bootloader", QJsonArray{"amp1"}},
                                           {"command", QString::fromStdString(command)},
                                           {"exitStatus", cli::kExitStopped}}));

  // The command, as a person pastes it into a shell, finishes the update.
  m_simulator->SetTimings("amp1", jxsim::AmplifierTimings::Zero());
  Spawn({"/bin/sh", "-c", command});
  const int finished = Finish();
  ASSERT_TRUE(WIFEXITED(finished));
  EXPECT_EQ(WEXITSTATUS(finished), cli::kExitDone) << m_text << jxtest::ReadFile(ErrorFile());
  EXPECT_EQ(m_simulator->Status("amp1")->mode, jxsim::AmplifierMode::Application);
  EXPECT_EQ(VersionOf("amp1"), kBuiltInVersion);
}

}  // namespace
}  // namespace jx::test
