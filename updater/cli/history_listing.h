// The update history (UpdateHistory's file, which the window and jx740-update both append to)
// read back for `jx740-update history`: newest first, optionally only since a moment.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace jx::update {

// An ISO 8601 date ("2026-12-16": the start of that day) or date and time ("2026-12-16T18:05",
// a space for the T, seconds and an offset or Z optional); without an offset, local time.
// nullopt for anything else.
std::optional<QDateTime> ParseMoment(const std::string& text);

class HistoryListing {
 public:
  // The longest line taken for a record. A record is a few hundred bytes; a line longer than
  // this is no record the updaters wrote (a file that something else wrote into, a disk fault),
  // and is skipped as it is read, so that no such line is ever held whole in memory.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

  struct Entry {
    QJsonObject record;  // as the file holds it
    QDateTime time;      // invalid when the record's time cannot be read
  };

  // Reads `file` as a stream; a missing file is an empty history. False, with the reason, when
  // the file exists but cannot be read. Lines that are not JSON objects (a line cut short by a
  // full disk, a hand edit) and lines longer than kMaxLineBytes are left out and counted.
  bool Read(const std::filesystem::path& file, std::string* error);
  // Keeps only the records of `since` or later (those whose time cannot be read go too).
  void KeepSince(const QDateTime& since);

  // Newest first; records of the same second in the reverse of the file's order (the file
  // is appended to), those whose time cannot be read last.
  const std::vector<Entry>& Entries() const { return m_entries; }
  // Lines left out: those that are not JSON objects, and those longer than kMaxLineBytes.
  int NotRecords() const { return m_notRecords; }
  int TooLong() const { return m_tooLong; }

  // One JSON object per line as the file holds it, or a table with a heading line and times
  // in local time.
  void Print(bool json, std::ostream& out) const;

 private:
  // Takes one whole line of the file (without its line end) as a record, or counts it.
  void TakeLine(const std::string& line);

  std::vector<Entry> m_entries;
  int m_notRecords = 0;
  int m_tooLong = 0;
};

}  // namespace jx::update
