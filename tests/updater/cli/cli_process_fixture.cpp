/*
 * Runs the updater as a child process through posix_spawn. Its standard output goes to a
 * non-blocking pipe the test polls, and its error output to a file under the bus folder. Each
 * waiting helper calls ReadSome inside WaitUntil, which appends whatever has arrived to m_text.
 * Objects parses that whole text again, one JSON object per line, on every call. Finish reaps the
 * child and drains the pipe to its end. The destructor kills and reaps a child that Finish never
 * collected.
 */
#include "cli_process_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <sstream>

#include "wait_until.h"

namespace jx::test {

// m_child stays positive only until Finish reaps it. SIGKILL followed by waitpid leaves no
// unreaped child behind a failed test.
CliProcessTest::~CliProcessTest() {
  if (m_child > 0) {
    ::kill(m_child, SIGKILL);
    ::waitpid(m_child, nullptr, 0);
  }
  if (m_output >= 0)
    ::close(m_output);
}

void CliProcessTest::Start(const std::vector<std::string>& args) {
  // The program path from the build becomes argv[0], followed by the test's arguments.
  std::vector<std::string> words{JX_UPDATE_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  Spawn(words);
}

void CliProcessTest::Spawn(std::vector<std::string> words) {
  // Clears the text and closes an earlier pipe, so a second Spawn in one test reads only the new
  // child's output.
  m_text.clear();
  if (m_output >= 0)
    ::close(m_output);
  // The runtime folder holds the lock; it is created with owner-only permissions before the child
  // starts.
  std::filesystem::create_directories(m_bus.Root() / "runtime");
  std::filesystem::permissions(m_bus.Root() / "runtime", std::filesystem::perms::owner_all);
  // emplace does not overwrite, so any value a test put in m_environment wins over these two
  // defaults.
  std::map<std::string, std::string> set = m_environment;
  set.emplace("XDG_RUNTIME_DIR", (m_bus.Root() / "runtime").string());
  set.emplace("XDG_STATE_HOME", (m_bus.Root() / "state").string());
  std::vector<std::string> environment;
  for (const auto& [name, value] : set)
    environment.push_back(name + "=" + value);
  // Copies the test's own environment, except names already set. An entry without '=' is compared
  // by its whole text.
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (set.count(entry.substr(0, entry.find('='))) == 0)
      environment.push_back(entry);
  }
  // envp and argv point into the strings of environment and words, which live until this function
  // returns, past posix_spawn.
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
  // Both ends are close-on-exec; the dup2 onto standard output gives the child a copy without that
  // flag, so only that copy survives exec.
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  // Standard error is opened in the child, truncating the file, so each run's error text replaces
  // the last one's.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrorFile().c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned =
      posix_spawn(&m_child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  m_output = pipe[0];
  // Checked after the read end is stored, so the destructor still closes it when the spawn fails.
  ASSERT_EQ(spawned, 0);
  ::fcntl(m_output, F_SETFL, ::fcntl(m_output, F_GETFL) | O_NONBLOCK);
}

bool CliProcessTest::ReadSome() {
  char buffer[4096];
  const ssize_t got = ::read(m_output, buffer, sizeof buffer);
  if (got > 0)
    m_text.append(buffer, static_cast<std::size_t>(got));
  // Returns true on data and on -1 (nothing ready on the non-blocking pipe); false only at end of
  // file.
  return got != 0;
}

std::vector<QJsonObject> CliProcessTest::Objects() const {
  std::vector<QJsonObject> objects;
  std::istringstream lines(m_text);
  // A line that is not JSON, such as a half-written last line, becomes an empty object and matches
  // no query.
  for (std::string line; std::getline(lines, line);)
    objects.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
  return objects;
}

bool CliProcessTest::Programming() const {
  for (const QJsonObject& object : Objects()) {
    // A page of 1 or more means at least one page has been reported programmed, not just the
    // opening report.
    if (object["phase"] == "programming" && object["page"].toInt() >= 1)
      return true;
  }
  return false;
}

bool CliProcessTest::WaitUntilProgramming() {
  return jxtest::WaitUntil(
      [&] {
        ReadSome();
        return Programming();
      },
      std::chrono::seconds{30});
}

bool CliProcessTest::WaitForPhase(const std::string& link, const std::string& phase) {
  // Rescans every object on each poll, so an event read in an earlier poll still counts.
  const auto seen = [&] {
    for (const QJsonObject& object : Objects()) {
      if (object["link"].toString().toStdString() == link &&
          object["phase"].toString().toStdString() == phase)
        return true;
    }
    return false;
  };
  return jxtest::WaitUntil(
      [&] {
        ReadSome();
        return seen();
      },
      std::chrono::seconds{30});
}

int CliProcessTest::Finish() {
  int status = 0;
  EXPECT_TRUE(jxtest::WaitUntil(
      [&] {
        ReadSome();
        // WNOHANG keeps the poll from blocking; waitpid returns the child's pid only once it has
        // exited, filling status.
        return ::waitpid(m_child, &status, WNOHANG) == m_child;
      },
      std::chrono::seconds{60}));
  // What it wrote last, up to the end of the output.
  EXPECT_TRUE(jxtest::WaitUntil([&] { return !ReadSome(); }, std::chrono::seconds{10}));
  // Marks the child reaped, so the destructor neither kills nor waits for a pid that may have been
  // reused.
  m_child = -1;
  // The raw wait status; callers decode it with the wait macros.
  return status;
}

}  // namespace jx::test
