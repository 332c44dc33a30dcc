// The history of update attempts: one line per attempt, appended to a JSON Lines file that
// service technicians (and their scripts) read back. A line is one JSON object:
//
//   time           when the attempt ended, ISO 8601 UTC to the second: "2026-12-16T17:05:09Z"
//   link           the amplifier's link name
//   model          its model name
//   versionBefore  its firmware version before the attempt
//   imageVersion   the firmware image's version
//   result         "updated", "failed", "refused", "switch ignored", ...
//   step           the step that failed ("switch", "identify", "program", "return", ...);
//                  empty on success
//   message        the failure's message; empty on success
//
// Every value is a string, always present. Text taken from devices may hold any bytes: control
// characters (newlines among them) are escaped, and bytes that are not UTF-8 become U+FFFD, so
// a record is always exactly one line of valid UTF-8 JSON.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace jx {

struct UpdateRecord {
  std::string time;  // Append fills it with the current time when empty
  std::string linkName;
  std::string model;
  std::string versionBefore;
  std::string imageVersion;
  std::string result;
  std::string failedStep;  // empty on success
  std::string message;     // empty on success
};

class UpdateHistory {
 public:
  // $XDG_STATE_HOME/JX740_Updater/history.jsonl; an unset, empty or relative XDG_STATE_HOME
  // stands for $HOME/.local/state. Empty when neither gives an absolute folder.
  static std::filesystem::path DefaultFile();

  // How long an append waits for its turn: an appender holds it for the moment of one write,
  // so only a program that keeps the file locked makes it wait this long, and the window that
  // appends on its own thread must not wait for such a program without end.
  static constexpr std::chrono::milliseconds kTurnWait{2000};

  explicit UpdateHistory(std::filesystem::path file = DefaultFile(),
                         std::chrono::milliseconds turnWait = kTurnWait);

  // Appends `record` as one line ending in "\n", creating missing folders (mode 0700) and the
  // file (mode 0600). The line goes out in one write() to a file opened for appending, so lines
  // that several programs append at once never mix. Should the file end in an unfinished line
  // (a writer that died mid-line, a disk that filled up), a line end goes first, so that the
  // record stands on a line of its own; appenders take turns on an flock for that look and the
  // write. When the turn does not come within the turn wait, nothing is written and the
  // reason says that another program holds the file. Earlier lines are never changed. False,
  // with the reason in *error when given, on any failure; never throws.
  bool Append(const UpdateRecord& record, std::string* error = nullptr) const;

  const std::filesystem::path& File() const { return m_file; }

 private:
  std::filesystem::path m_file;
  std::chrono::milliseconds m_turnWait = kTurnWait;
};

}  // namespace jx
