#include "cli_output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>

namespace jx::cli {

namespace {

QString Text(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void PrintJson(const QJsonObject& object, std::ostream& out) {
  out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << '\n';
  out.flush();
}

std::string OrDash(const std::string& text) {
  return text.empty() ? "-" : text;
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Updated:
      return "updated";
    case Outcome::UpToDate:
      return "up-to-date";
    case Outcome::Failed:
      return "failed";
    case Outcome::Missing:
      return "missing";
  }
  return "failed";
}

std::string Bar(int page, int pages) {
  constexpr int kWidth = 24;
  const int filled = pages > 0 ? std::clamp(page * kWidth / pages, 0, kWidth) : 0;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " +
         std::to_string(page) + "/" + std::to_string(pages);
}

// What a phase says in a plain line, or empty for page steps (one line per phase).
std::string PhaseLine(const UpdateEvent& event) {
  switch (event.phase) {
    case Phase::Found:
      return "found " + event.mode + (event.model.empty() ? "" : " " + event.model) +
             (event.version.empty() ? "" : " " + event.version);
    case Phase::UpToDate:
      return "up to date, nothing to do";
    case Phase::Switching:
      return "switching to the bootloader";
    case Phase::AwaitingBootloader:
      return "waiting for the bootloader";
    case Phase::Identifying:
      return "identifying the controller";
    case Phase::Programming:
      return event.page == 0 ? "programming " + std::to_string(event.pages) + " pages"
                             : std::string();
    case Phase::Sealing:
      return "sealing";
    case Phase::AwaitingReturn:
      return "restarted, waiting for its return";
    case Phase::Left:
      return "left the bus, waiting for it to come back";
    case Phase::Confirming:
      return "back, confirming its version";
    case Phase::Updated:
      return "updated to " + event.version;
    case Phase::Failed:
      return "failed: " + event.message;
  }
  return {};
}

}  // namespace

void PrintAmplifiers(const std::vector<IdentifiedAmplifier>& amplifiers, bool json,
                     std::ostream& out) {
  if (json) {
    QJsonArray list;
    for (const IdentifiedAmplifier& amplifier : amplifiers) {
      const DeviceIdentity& identity = amplifier.identity;
      list.append(QJsonObject{{"link", Text(amplifier.link)},
                              {"mode", ModeName(amplifier.mode)},
                              {"model", Text(identity.modelName)},
                              {"firmwareVersion", Text(identity.firmwareVersion)},
                              {"firmwareDate", Text(identity.firmwareDate)},
                              {"hardwareModel", Text(identity.hardwareModel)},
                              {"hardwareRevision", Text(identity.hardwareRevision)},
                              {"held", amplifier.held}});
    }
    PrintJson(QJsonObject{{"amplifiers", list}}, out);
    return;
  }
  std::vector<std::vector<std::string>> rows{{"LINK", "MODE", "MODEL", "FIRMWARE", "HARDWARE"}};
  for (const IdentifiedAmplifier& amplifier : amplifiers) {
    const DeviceIdentity& identity = amplifier.identity;
    const std::string hardware =
        identity.hardwareModel.empty()
            ? std::string()
            : identity.hardwareModel +
                  (identity.hardwareRevision.empty() ? "" : " rev " + identity.hardwareRevision);
    rows.push_back({amplifier.link, ModeName(amplifier.mode), OrDash(identity.modelName),
                    OrDash(identity.firmwareVersion), OrDash(hardware)});
  }
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t column = 0; column < row.size(); ++column)
      widths[column] = std::max(widths[column], row[column].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t column = 0; column < row.size(); ++column) {
      line += row[column];
      if (column + 1 < row.size())
        line += std::string(widths[column] - row[column].size() + 2, ' ');
    }
    out << line << '\n';
  }
  for (const IdentifiedAmplifier& amplifier : amplifiers) {
    if (amplifier.held)
      out << amplifier.link << ": another program holds it open; it could not be asked.\n";
  }
  out.flush();
}

void PrintFirmwareFile(const std::string& path, const FirmwareFile& file, bool json,
                       std::ostream& out) {
  const FirmwareImage& image = file.image;
  if (json) {
    QJsonArray pages;
    for (int page : file.pages)
      pages.append(page);
    PrintJson(QJsonObject{{"file", Text(path)},
                          {"usable", file.usable},
                          {"problem", Text(file.problem)},
                          {"version", Text(image.fwVersion)},
                          {"target", Text(image.fwTarget)},
                          {"hardwareModel", Text(image.hwModel)},
                          {"hardwareRevision", Text(image.hwRevision)},
                          {"pages", pages}},
              out);
    return;
  }
  if (!file.usable)
    return;
  out << "File:      " << path << '\n'
      << "Version:   " << image.fwVersion << '\n'
      << "Target:    " << OrDash(image.fwTarget) << '\n'
      << "Hardware:  " << OrDash(image.hwModel)
      << (image.hwRevision.empty() ? "" : " rev " + image.hwRevision) << '\n'
      << "Pages:     " << file.pages.size() << " (" << PageRanges(file.pages) << ")\n";
  out.flush();
}

void ProgressPrinter::Event(const UpdateEvent& event) {
  switch (m_style) {
    case OutputStyle::Json: {
      QJsonObject object{{"event", "phase"},
                         {"link", Text(event.link)},
                         {"phase", QString::fromLatin1(PhaseName(event.phase))}};
      if (!event.mode.empty())
        object["mode"] = Text(event.mode);
      if (!event.model.empty())
        object["model"] = Text(event.model);
      if (!event.version.empty())
        object["version"] = Text(event.version);
      if (event.phase == Phase::Programming || event.phase == Phase::Sealing) {
        object["page"] = event.page;
        object["pages"] = event.pages;
      }
      if (!event.message.empty())
        object["message"] = Text(event.message);
      PrintJson(object, m_out);
      return;
    }
    case OutputStyle::Plain:
      Plain(event);
      return;
    case OutputStyle::Terminal:
      Redraw(event);
      return;
  }
}

void ProgressPrinter::Plain(const UpdateEvent& event) {
  const std::string line = PhaseLine(event);
  if (!line.empty()) {
    m_out << event.link << ": " << line << '\n';
    m_out.flush();
  }
}

void ProgressPrinter::Redraw(const UpdateEvent& event) {
  auto row = std::find_if(m_rows.begin(), m_rows.end(),
                          [&](const Row& r) { return r.link == event.link; });
  if (row == m_rows.end()) {
    m_rows.push_back({event.link, {}});
    row = std::prev(m_rows.end());
  }
  std::string state;
  if (event.phase == Phase::Programming || event.phase == Phase::Sealing)
    state = Bar(event.page, event.pages) + "  " + std::string(PhaseName(event.phase));
  else
    state = PhaseLine(event);
  row->text = state;

  std::size_t width = 0;
  for (const Row& r : m_rows)
    width = std::max(width, r.link.size());
  std::string screen;
  if (m_drawn > 0)
    screen += "\x1b[" + std::to_string(m_drawn) + "A";
  for (const Row& r : m_rows)
    screen += "\r\x1b[2K" + r.link + std::string(width - r.link.size() + 2, ' ') + r.text + "\n";
  m_drawn = m_rows.size();
  m_out << screen;
  m_out.flush();
}

void ProgressPrinter::Summary(const FlashSummary& summary, int exitStatus) {
  const int updated = summary.Count(Outcome::Updated);
  const int upToDate = summary.Count(Outcome::UpToDate);
  const int failed = summary.Count(Outcome::Failed);
  const int missing = summary.Count(Outcome::Missing);
  if (m_style == OutputStyle::Json) {
    QJsonObject outcomes;
    for (const auto& [link, outcome] : summary.outcomes)
      outcomes[Text(link)] = OutcomeName(outcome);
    PrintJson(QJsonObject{{"event", "summary"},
                          {"updated", updated},
                          {"upToDate", upToDate},
                          {"failed", failed},
                          {"missing", missing},
                          {"amplifiers", outcomes},
                          {"exitStatus", exitStatus}},
              m_out);
    return;
  }
  if (summary.outcomes.empty()) {
    m_out << "No amplifier found.\n";
  } else {
    m_out << updated << " updated, " << upToDate << " already up to date, " << failed
          << " failed";
    if (missing > 0)
      m_out << ", " << missing << " not attached";
    m_out << ".\n";
  }
  m_out.flush();
}

}  // namespace jx::cli
