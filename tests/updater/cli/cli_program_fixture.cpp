/*
 * Calls the updater's command-line entry point inside the test process, with its output and error
 * streams captured in strings and its lock and history pointed at files under the bus folder.
 * Write and JsonLines prepare input files and parse line-per-object output.
 */
#include "cli_program_fixture.h"

#include <QJsonDocument>
#include <sstream>

#include "cli_app.h"
#include "file_bytes.h"
#include "linked_bridge_api.h"

namespace jx::test {

using namespace jx::amplifier;

Result CliProgramTest::Run(const std::vector<std::string>& args, int columns) {
  std::ostringstream out;
  std::ostringstream err;
  update::CliEnvironment environment;
  // A width of 0 or less means the output is not a terminal. The lambda captures the width by
  // value, so every call returns the same number.
  environment.terminal = columns > 0;
  environment.columns = [columns] { return columns; };
  environment.api = LinkedBridgeApi();
  environment.out = &out;
  environment.err = &err;
  environment.lockFile = LockFile();
  environment.historyFile = HistoryFile();
  Result result;
  // The streams are read only after RunCli returns, so each holds the whole run's text.
  result.status = update::RunCli(args, environment);
  result.out = out.str();
  result.err = err.str();
  return result;
}

std::string CliProgramTest::Write(const std::string& name, const std::string& bytes) {
  const std::filesystem::path path = m_bus.Root() / name;
  jxtest::WriteFile(path, bytes);
  return path.string();
}

std::vector<QJsonObject> CliProgramTest::JsonLines(const std::string& text) {
  std::vector<QJsonObject> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    QJsonParseError error;
    // A line that fails to parse is reported and still pushed, as an empty object, so the count
    // matches the number of lines.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    objects.push_back(document.object());
  }
  return objects;
}

}  // namespace jx::test
