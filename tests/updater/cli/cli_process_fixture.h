// jx740-update run as a process against the test's virtual amplifiers, with its lock and
// history in private folders, its output read as it comes and its error output in a file.
#pragma once

#include <sys/types.h>

#include <QJsonObject>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace jx::test {

class CliProcessTest : public CliBusTest {
 protected:
  ~CliProcessTest() override;

  // Starts `jx740-update args...` with its output in a pipe, its error output in a file, and
  // its lock and history in private folders.
  void Start(const std::vector<std::string>& args);
  // Starts the program `words[0]` as Start does.
  void Spawn(std::vector<std::string> words);

  // Takes what the program has written so far; false at its end.
  bool ReadSome();
  // Each line written so far as a JSON object.
  std::vector<QJsonObject> Objects() const;
  // Whether some amplifier is past its first page.
  bool Programming() const;
  // Reads the output until some amplifier is past its first page, for at most 30 s.
  bool WaitUntilProgramming();
  // Reads the output until an event of `phase` ("updated") came for `link`, for at most 30 s.
  bool WaitForPhase(const std::string& link, const std::string& phase);

  std::filesystem::path ErrorFile() const { return m_bus.Root() / "stderr.txt"; }

  // Waits for the program's end (reading its output meanwhile); its wait status.
  int Finish();

  pid_t m_child = -1;
  int m_output = -1;
  std::string m_text;
  // Set in the program's environment, in place of what the test's own holds.
  std::map<std::string, std::string> m_environment;
};

}  // namespace jx::test
