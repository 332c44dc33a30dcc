#include "history_listing.h"

#include <QJsonDocument>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include "cli_output.h"

namespace jx::update {

namespace {

std::string Field(const QJsonObject& record, const char* key) {
  return record.value(QLatin1String(key)).toString().toStdString();
}

// "failed (program): Error Writing Page 20", or the result alone on success.
std::string ResultText(const QJsonObject& record) {
  std::string text = OrDash(Field(record, "result"));
  const std::string step = Field(record, "step");
  const std::string message = Field(record, "message");
  if (!step.empty())
    text += " (" + Printable(step) + ")";
  if (!message.empty())
    text += ": " + Printable(message);
  return text;
}

}  // namespace

std::optional<QDateTime> ParseMoment(const std::string& text) {
  QString given = QString::fromStdString(text).trimmed();
  if (given.size() == 10) {
    const QDate day = QDate::fromString(given, Qt::ISODate);
    if (!day.isValid())
      return std::nullopt;
    return day.startOfDay();
  }
  if (given.size() > 10 && given[10] == QLatin1Char(' '))
    given[10] = QLatin1Char('T');
  // Qt takes a date alone in ISODate too, but it must hold a time here: the date alone was
  // taken above.
  const QDateTime moment = QDateTime::fromString(given, Qt::ISODate);
  if (!moment.isValid() || !given.contains(QLatin1Char('T')))
    return std::nullopt;
  return moment;
}

bool HistoryListing::Read(const std::filesystem::path& file, std::string* error) {
  m_entries.clear();
  m_notRecords = 0;
  m_tooLong = 0;
  std::error_code code;
  if (!std::filesystem::exists(file, code) && !code)
    return true;
  // Only a regular file: a FIFO in its place would keep the reading waiting for a writer.
  if (!std::filesystem::is_regular_file(file, code)) {
    *error = "cannot read the history file " + file.string() + ": not a regular file";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read the history file " + file.string();
    return false;
  }
  // Read in blocks, each line gathered only up to the bound: past it, the rest of the line is
  // skipped as it comes, however long the line is.
  std::vector<char> block(kMaxLineBytes);
  std::string line;
  bool tooLong = false;
  const auto endLine = [&] {
    if (tooLong)
      ++m_tooLong;
    else
      TakeLine(line);
    line.clear();
    tooLong = false;
  };
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const char* next = block.data();
    const char* const end = next + in.gcount();
    while (next != end) {
      const char* const lineEnd =
          static_cast<const char*>(std::memchr(next, '\n', static_cast<std::size_t>(end - next)));
      const char* const stop = lineEnd != nullptr ? lineEnd : end;
      const auto length = static_cast<std::size_t>(stop - next);
      if (!tooLong && line.size() + length > kMaxLineBytes) {
        tooLong = true;
        line.clear();
      }
      if (!tooLong)
        line.append(next, length);
      if (lineEnd == nullptr)
        break;
      endLine();
      next = lineEnd + 1;
    }
  }
  if (in.bad()) {
    *error = "cannot read the history file " + file.string() + ": a read failed";
    return false;
  }
  // A last line without its line end (a writer that died mid-line) counts as one.
  if (tooLong || !line.empty())
    endLine();
  std::reverse(m_entries.begin(), m_entries.end());
  std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
    if (a.time.isValid() != b.time.isValid())
      return a.time.isValid();
    return a.time.isValid() && a.time > b.time;
  });
  return true;
}

void HistoryListing::TakeLine(const std::string& line) {
  if (line.empty())
    return;
  QJsonParseError parsed;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &parsed);
  if (parsed.error != QJsonParseError::NoError || !document.isObject()) {
    ++m_notRecords;
    return;
  }
  Entry entry;
  entry.record = document.object();
  entry.time =
      QDateTime::fromString(entry.record.value(QLatin1String("time")).toString(), Qt::ISODate);
  m_entries.push_back(std::move(entry));
}

void HistoryListing::KeepSince(const QDateTime& since) {
  std::erase_if(m_entries,
                [&](const Entry& entry) { return !entry.time.isValid() || entry.time < since; });
}

void HistoryListing::Print(bool json, std::ostream& out) const {
  if (json) {
    for (const Entry& entry : m_entries)
      out << QJsonDocument(entry.record).toJson(QJsonDocument::Compact).toStdString() << '\n';
    out.flush();
    return;
  }
  std::vector<std::vector<std::string>> rows{
      {"TIME", "LINK", "MODEL", "BEFORE", "IMAGE", "RESULT"}};
  for (const Entry& entry : m_entries) {
    const std::string time =
        entry.time.isValid()
            ? entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString()
            : OrDash(Field(entry.record, "time"));
    rows.push_back({time, OrDash(Field(entry.record, "link")), OrDash(Field(entry.record, "model")),
                    OrDash(Field(entry.record, "versionBefore")),
                    OrDash(Field(entry.record, "imageVersion")), ResultText(entry.record)});
  }
  // Widths in bytes are widths in columns for the fields that are padded: times, link names
  // and versions are ASCII, and a model name that is not only makes its row ragged, no more.
  out << TableText(rows);
  out.flush();
}

}  // namespace jx::update
