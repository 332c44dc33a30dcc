// jx740-update run in process, as its user runs it, against the test's virtual amplifiers,
// with its own lock, history and streams.
#pragma once

#include <QJsonObject>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace jx::test {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class CliProgramTest : public CliBusTest {
 protected:
  // Runs the command line; `columns` > 0: the output is a terminal that wide.
  Result Run(const std::vector<std::string>& args, int columns = 0);
  std::filesystem::path LockFile() const { return m_bus.Root() / "updater.lock"; }
  std::filesystem::path HistoryFile() const { return m_bus.Root() / "state" / "history.jsonl"; }
  // Writes `bytes` to the file `name` in the test's folder; its path.
  std::string Write(const std::string& name, const std::string& bytes);
  // Each line of `text` as a JSON object (a line that is not one fails the test).
  static std::vector<QJsonObject> JsonLines(const std::string& text);
};

}  // namespace jx::test
