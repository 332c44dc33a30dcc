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
#include "cli_fixture.h"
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

// jx740-update run as a process against the test's virtual amplifiers.
class CliProcessTest : public CliBusTest {
 protected:
  ~CliProcessTest() override {
    if (m_child > 0) {
      ::kill(m_child, SIGKILL);
      ::waitpid(m_child, nullptr, 0);
    }
    if (m_output >= 0)
      ::close(m_output);
  }

  // Starts `jx740-update args...` with its output in a pipe, its error output in a file, and
  // its lock and history in private folders.
  void Start(const std::vector<std::string>& args) {
    std::vector<std::string> words{JX_UPDATE_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    Spawn(words);
  }

  // Starts the program `words[0]` as Start does.
  void Spawn(std::vector<std::string> words) {
    m_text.clear();
    if (m_output >= 0)
      ::close(m_output);
    std::filesystem::create_directories(m_bus.Root() / "runtime");
    std::filesystem::permissions(m_bus.Root() / "runtime", std::filesystem::perms::owner_all);
    std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + (m_bus.Root() / "runtime").string(),
                                         "XDG_STATE_HOME=" + (m_bus.Root() / "state").string()};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string entry = *variable;
      if (!entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("XDG_STATE_HOME="))
        environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string program = words.front();
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrorFile().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned =
        posix_spawn(&m_child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    m_output = pipe[0];
    ASSERT_EQ(spawned, 0);
    ::fcntl(m_output, F_SETFL, ::fcntl(m_output, F_GETFL) | O_NONBLOCK);
  }

  // Takes what the program has written so far; false at its end.
  bool ReadSome() {
    char buffer[4096];
    const ssize_t got = ::read(m_output, buffer, sizeof buffer);
    if (got > 0)
      m_text.append(buffer, static_cast<std::size_t>(got));
    return got != 0;
  }

  std::vector<QJsonObject> Objects() const {
    std::vector<QJsonObject> objects;
    std::istringstream lines(m_text);
    for (std::string line; std::getline(lines, line);)
      objects.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return objects;
  }

  bool Programming() const {
    for (const QJsonObject& object : Objects()) {
      if (object["phase"] == "programming" && object["page"].toInt() >= 1)
        return true;
    }
    return false;
  }

  // Reads the output until some amplifier is past its first page, for at most 30 s.
  bool WaitUntilProgramming() {
    return jxtest::WaitUntil(
        [&] {
          ReadSome();
          return Programming();
        },
        std::chrono::seconds{30});
  }

  std::filesystem::path ErrorFile() const { return m_bus.Root() / "stderr.txt"; }

  // Waits for the program's end (reading its output meanwhile); its wait status.
  int Finish() {
    int status = 0;
    EXPECT_TRUE(jxtest::WaitUntil(
        [&] {
          ReadSome();
          return ::waitpid(m_child, &status, WNOHANG) == m_child;
        },
        std::chrono::seconds{60}));
    // What it wrote last, up to the end of the output.
    EXPECT_TRUE(jxtest::WaitUntil([&] { return !ReadSome(); }, std::chrono::seconds{10}));
    m_child = -1;
    return status;
  }

  pid_t m_child = -1;
  int m_output = -1;
  std::string m_text;
};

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
