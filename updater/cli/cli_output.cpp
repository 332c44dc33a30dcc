/*
 * Turns update results into command-line output, either one compact JSON object per line or text
 * meant for people. The free functions print error events, the amplifier list with what `flash`
 * would do to each amplifier, and a description of a firmware file; they write straight to the
 * given stream. ProgressPrinter takes update events in one of three styles (JSON, one plain line
 * per phase, or rows redrawn in place on a terminal) and ends with a summary. Every write it makes
 * goes through Write, which stops for good once the stream fails. Redraw keeps one row per link,
 * plus the number of rows drawn last time, so it can move back up over them.
 */
#include "cli_output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <map>
#include <optional>

#include "controller_table.h"
#include "terminal_width.h"

namespace jx::update {

using amplifier::Identity;

namespace {

QString Text(const std::string& text) {
  // The explicit length keeps every byte of the UTF-8 text, embedded nulls included, instead of
  // stopping at the first null.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string JsonLine(const QJsonObject& object) {
  // Compact output fits on one line, and the added newline lets a reader parse the stream one
  // object per line.
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + '\n';
}

void PrintJson(const QJsonObject& object, std::ostream& out) {
  out << JsonLine(object);
  // Flushing each object lets a reader that is following the stream see it as soon as it is
  // printed.
  out.flush();
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Refused:
      return "refused";
    case Outcome::Updated:
      return "updated";
    case Outcome::UpToDate:
      return "up-to-date";
    case Outcome::Failed:
      return "failed";
    case Outcome::Missing:
      return "missing";
  }
  // Reached only if the outcome holds a value outside the enum; that value is reported as failed.
  return "failed";
}

constexpr int kBarWidth = 24;

std::string Bar(int page, int pages, int width) {
  // Example: page 15 of 30 with width 24 fills 15*24/30 = 12 marks, giving
  // "[############............] 15/30". With zero pages the bar stays empty, and clamp keeps a
  // page past the end within the width.
  const int filled = pages > 0 ? std::clamp(page * width / pages, 0, width) : 0;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(width - filled), '.') + "] " + std::to_string(page) +
         "/" + std::to_string(pages);
}

// "attempt 2 failed: CRC Mismatch on Page 30; " before what happens next, or nothing.
std::string AttemptFailure(const UpdateEvent& event) {
  if (event.attempt == 0)
    return {};
  return "attempt " + std::to_string(event.attempt) + " failed: " + event.message + "; ";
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
      // Only the first Programming event (page 0) produces a line; later page steps return empty,
      // and Plain prints nothing for them.
      if (event.page != 0)
        return {};
      // The pages named, as `info` names them for each size of controller.
      return "programming " + std::to_string(event.pages) + " pages" +
             (event.pageRanges.empty() ? "" : " (" + event.pageRanges + ")") +
             (event.signaturePage == 0
                  ? ""
                  : ", below the signature page " + std::to_string(event.signaturePage));
    case Phase::Sealing:
      return "sealing";
    case Phase::AwaitingReturn:
      return AttemptFailure(event) + "restarted, waiting for its return";
    case Phase::Left:
      // With no attempt number the line has neither a failure prefix nor a page.
      if (event.attempt == 0)
        return "left the bus, waiting for it to come back";
      return AttemptFailure(event) + "left the bus" +
             (event.atPage >= 0 ? " at page " + std::to_string(event.atPage) : std::string()) +
             ", waiting for its return";
    case Phase::Confirming:
      return "back, confirming its version";
    case Phase::Updated:
      return "updated to " + event.version;
    case Phase::Refused:
      return "refused: " + event.message;
    case Phase::Failed:
      return "failed: " + event.message;
  }
  // Reached only for a phase value outside the enum.
  return {};
}

// What an update writes of the image's pages on each size of controller: those below its
// signature page, once the image fits its flash at all. One line each, those that take the
// image first: "45 (10-54) on a 32 KB controller, below its signature page 62".
std::vector<std::string> WrittenBySize(const std::vector<int>& pages) {
  // Keyed by flash size, emplace keeps only the first row listed for each size, so controllers
  // that share a size print once, with that row's signature page; the map then runs in ascending
  // size.
  std::map<unsigned, ControllerRow> sizes;
  for (const ControllerRow& row : AllControllers())
    sizes.emplace(row.flashKilobytes, row);
  std::vector<std::string> fitting;
  std::vector<std::string> refusing;
  for (const auto& [kilobytes, row] : sizes) {
    const std::string controller = " on a " + std::to_string(kilobytes) + " KB controller";
    const int flashPages = static_cast<int>(kilobytes * 1024 / kFlashPageSize);
    // Only the last page is checked, so this test relies on the page list being in ascending
    // order.
    if (!pages.empty() && pages.back() >= flashPages) {
      refusing.push_back("none" + controller + ": the image does not fit its flash");
      continue;
    }
    const std::vector<int> written = WrittenPages(pages, row.signaturePage);
    const std::string below = "below its signature page " + std::to_string(row.signaturePage);
    // Three cases: every page lies below the signature page, none does, or only some do, and those
    // are named as ranges.
    if (written.size() == pages.size())
      fitting.push_back("all " + std::to_string(pages.size()) + controller);
    else if (written.empty())
      fitting.push_back("none" + controller + ": no page lies " + below);
    else
      fitting.push_back(std::to_string(written.size()) + " (" + PageRanges(written) + ")" +
                        controller + ", " + below);
  }
  // Refusals come after all lines for fitting sizes, and each group stays in ascending size.
  fitting.insert(fitting.end(), refusing.begin(), refusing.end());
  return fitting;
}

}  // namespace

void PrintJsonError(const std::string& kind, const std::string& message, int exitStatus,
                    std::ostream& out) {
  // Same shape as the other JSON events: "event" names the kind of line, and the exit status is
  // carried in the object.
  PrintJson(QJsonObject{{"event", "error"},
                        {"error", Text(kind)},
                        {"message", Text(message)},
                        {"exitStatus", exitStatus}},
            out);
}

void PrintJsonImageError(const std::string& path, const FirmwareFile& file, int exitStatus,
                         std::ostream& out) {
  QJsonObject object{{"event", "error"},
                     {"error", "image"},
                     {"message", Text(path + " cannot be used: " + file.problem)},
                     {"file", Text(path)},
                     {"problem", Text(file.problem)},
                     {"exitStatus", exitStatus}};
  // A fault line of 0 means the problem has no line, so the key is omitted.
  if (file.fault.line != 0)
    object["line"] = static_cast<qint64>(file.fault.line);
  PrintJson(object, out);
}

void PrintAmplifiers(const std::vector<IdentifiedAmplifier>& amplifiers, const ImageSource& source,
                     const FirmwareImage& image, bool json, std::ostream& out) {
  // What `flash` with neither --force nor --allow-older does to it: one held by another
  // program cannot be asked what it runs, and flash leaves it alone.
  const auto plan = [&image](const IdentifiedAmplifier& amplifier) -> std::optional<Plan> {
    if (amplifier.held)
      return std::nullopt;
    // A bootloader is planned as an update without comparing versions.
    if (amplifier.mode == AmplifierMode::Bootloader)
      return Plan::Update;
    return PlanUpdate(amplifier.identity.firmwareVersion, image.fwVersion, false, false);
  };
  if (json) {
    QJsonArray list;
    for (const IdentifiedAmplifier& amplifier : amplifiers) {
      const Identity& identity = amplifier.identity;
      list.append(QJsonObject{{"link", Text(amplifier.link)},
                              {"mode", ModeName(amplifier.mode)},
                              {"model", Text(identity.modelName)},
                              {"firmwareVersion", Text(identity.firmwareVersion)},
                              {"firmwareDate", Text(amplifier::DateLine(identity))},
                              {"hardwareModel", Text(identity.hardwareModel)},
                              {"hardwareRevision", Text(identity.hardwareRevision)},
                              {"held", amplifier.held},
                              {"wouldUpdate", plan(amplifier) == Plan::Update}});
    }
    const QJsonObject chosen{
        {"file", source.builtIn ? QJsonValue() : QJsonValue(Text(source.name))},
        {"builtIn", source.builtIn},
        {"version", Text(image.fwVersion)}};
    PrintJson(QJsonObject{{"amplifiers", list}, {"image", chosen}}, out);
    return;
  }
  std::vector<std::vector<std::string>> rows{
      {"LINK", "MODE", "MODEL", "FIRMWARE", "HARDWARE", "UPDATE"}};
  for (const IdentifiedAmplifier& amplifier : amplifiers) {
    const Identity& identity = amplifier.identity;
    const std::string hardware =
        identity.hardwareModel.empty()
            ? std::string()
            : identity.hardwareModel +
                  (identity.hardwareRevision.empty() ? "" : " rev " + identity.hardwareRevision);
    const std::optional<Plan> planned = plan(amplifier);
    // No plan (held) shows "?"; any plan other than Update or UpToDate is shown as the amplifier
    // running something newer.
    const std::string mark = !planned                     ? "?"
                             : *planned == Plan::Update   ? "yes"
                             : *planned == Plan::UpToDate ? "no (up to date)"
                                                          : "no (newer)";
    rows.push_back({Printable(amplifier.link), ModeName(amplifier.mode), OrDash(identity.modelName),
                    OrDash(identity.firmwareVersion), OrDash(hardware), mark});
  }
  out << TableText(rows);
  // The held ones are listed again below the table, since their "?" alone does not say why.
  for (const IdentifiedAmplifier& amplifier : amplifiers) {
    if (amplifier.held)
      out << Printable(amplifier.link)
          << ": another program holds it open; it could not be asked.\n";
  }
  out << "UPDATE: whether `jx740-update flash` updates it with "
      << (source.builtIn ? "the built-in image" : Printable(source.name)) << " ("
      << Printable(image.fwVersion) << ").\n";
  out.flush();
}

void PrintFirmwareFile(const ImageSource& source, const FirmwareFile& file, bool json,
                       std::ostream& out) {
  const FirmwareImage& image = file.image;
  if (json) {
    QJsonArray pages;
    for (int page : file.pages)
      pages.append(page);
    QJsonObject object{{"file", source.builtIn ? QJsonValue() : QJsonValue(Text(source.name))},
                       {"builtIn", source.builtIn},
                       {"usable", file.usable},
                       {"problem", Text(file.problem)},
                       {"version", Text(image.fwVersion)},
                       {"target", Text(image.fwTarget)},
                       {"hardwareModel", Text(image.hwModel)},
                       {"hardwareRevision", Text(image.hwRevision)},
                       {"pages", pages}};
    // Size and digest are included only for a usable file.
    if (file.usable) {
      object["size"] = static_cast<qint64>(source.size);
      object["sha256"] = Text(source.sha256);
    }
    if (file.fault.line != 0)
      object["line"] = static_cast<qint64>(file.fault.line);
    PrintJson(object, out);
    return;
  }
  // In text mode an unusable file prints nothing here.
  if (!file.usable)
    return;
  if (source.builtIn)
    out << "Image:     built into jx740-update\n";
  else
    out << "File:      " << Printable(source.name) << '\n';
  out << "Version:   " << Printable(image.fwVersion) << '\n'
      << "Target:    " << OrDash(image.fwTarget) << '\n'
      << "Hardware:  " << OrDash(image.hwModel)
      << (image.hwRevision.empty() ? "" : " rev " + Printable(image.hwRevision)) << '\n'
      << "Pages:     " << file.pages.size() << " (" << PageRanges(file.pages) << ")\n";
  // Only the first written line has the label; the rest are indented to the same column.
  const char* label = "Written:   ";
  for (const std::string& line : WrittenBySize(file.pages)) {
    out << label << line << '\n';
    label = "           ";
  }
  out << "Size:      " << source.size << " bytes\n"
      << "SHA-256:   " << OrDash(source.sha256) << '\n';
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
      // Page numbers are sent only for the two phases that step through pages.
      if (event.phase == Phase::Programming || event.phase == Phase::Sealing) {
        object["page"] = event.page;
        object["pages"] = event.pages;
      }
      if (!event.message.empty())
        object["message"] = Text(event.message);
      if (event.attempt > 0)
        object["attempt"] = event.attempt;
      if (event.atPage >= 0)
        object["atPage"] = event.atPage;
      Write(JsonLine(object));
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

void ProgressPrinter::Write(const std::string& text) {
  // Once the reader has gone (`| head`), or the terminal hung up, nothing more is tried:
  // the updates under way are finished without an audience.
  if (m_lost.load())
    return;
  m_out << text;
  m_out.flush();
  // A failed flush leaves the stream in a failed state; once m_lost is set it is never cleared, so
  // every later write is skipped.
  if (!m_out)
    m_lost.store(true);
}

void ProgressPrinter::Plain(const UpdateEvent& event) {
  const std::string line = PhaseLine(event);
  if (!line.empty())
    Write(Printable(event.link) + ": " + Printable(line) + '\n');
}

void ProgressPrinter::Redraw(const UpdateEvent& event) {
  const std::string link = Printable(event.link);
  // Rows are found by their printable link and keep the order in which links first appeared.
  auto row =
      std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.link == link; });
  if (row == m_rows.end()) {
    m_rows.push_back({link, {}});
    row = std::prev(m_rows.end());
  }
  // Only Programming and Sealing rows draw a bar; every other phase shows its plain line as text.
  row->progress = event.phase == Phase::Programming || event.phase == Phase::Sealing;
  row->page = event.page;
  row->pages = event.pages;
  // A progress row shows the phase name beside the bar, since the bar already gives the pages.
  row->text = row->progress ? std::string(PhaseName(event.phase)) : Printable(PhaseLine(event));

  // Every line stays narrower than the screen (a full-width line wraps on some terminals):
  // a line that wrapped would be left behind by the next redraw, which moves up by rows.
  const int columns = std::max(m_columns ? m_columns() : 80, 1) - 1;
  int linkWidth = 0;
  for (const Row& r : m_rows)
    linkWidth = std::max(linkWidth, DisplayWidth(r.link));
  // The link column takes the widest link, but no more than a third of the screen and never less
  // than 8 columns.
  linkWidth = std::min(linkWidth, std::max(8, columns / 3));
  const int room = columns - linkWidth - 2;
  std::string screen;
  // Moves the cursor up over the rows drawn last time so they are overwritten; a new link adds one
  // more row below.
  if (m_drawn > 0)
    screen += "\x1b[" + std::to_string(m_drawn) + "A";
  for (const Row& r : m_rows) {
    const std::string name = FitMiddle(r.link, linkWidth);
    // The bar gives way first on a narrow screen, down to a few marks.
    const int barWidth = std::clamp(room - 26, 6, kBarWidth);
    const std::string state = r.progress ? Bar(r.page, r.pages, barWidth) + "  " + r.text : r.text;
    const std::string line =
        name + std::string(static_cast<std::size_t>(linkWidth - DisplayWidth(name) + 2), ' ') +
        state;
    // The carriage return and erase-line sequence clear what was there before; FitEnd cuts the
    // line to the usable width.
    screen += "\r\x1b[2K" + FitEnd(line, columns) + "\n";
  }
  // Stored after drawing, so the next redraw moves up exactly this many rows.
  m_drawn = m_rows.size();
  Write(screen);
}

void ProgressPrinter::Summary(const FlashSummary& summary, int exitStatus) {
  const int updated = summary.Count(Outcome::Updated);
  const int upToDate = summary.Count(Outcome::UpToDate);
  const int missing = summary.Count(Outcome::Missing);
  // One named with --device that is not attached fails the run as a failed update does, so
  // it is counted with them ("missing" tells how many of those were not there).
  const int failed = summary.Count(Outcome::Failed) + missing;
  const int refused = summary.Count(Outcome::Refused);
  if (m_style == OutputStyle::Json) {
    QJsonObject outcomes;
    // Each link maps to its outcome name, so a reader can find which amplifiers failed.
    for (const auto& [link, outcome] : summary.outcomes)
      outcomes[Text(link)] = OutcomeName(outcome);
    Write(JsonLine(QJsonObject{{"event", "summary"},
                               {"updated", updated},
                               {"upToDate", upToDate},
                               {"failed", failed},
                               {"missing", missing},
                               {"refused", refused},
                               {"amplifiers", outcomes},
                               {"exitStatus", exitStatus}}));
    return;
  }
  // In text mode an empty run says so instead of printing a line of zeros.
  if (summary.outcomes.empty()) {
    Write("No amplifier found.\n");
    return;
  }
  std::string line = std::to_string(updated) + " updated, " + std::to_string(upToDate) +
                     " already up to date, " + std::to_string(failed) + " failed";
  // Example: "2 updated, 1 already up to date, 1 failed (1 not attached), 1 refused (newer than
  // the image)."
  if (missing > 0)
    line += " (" + std::to_string(missing) + " not attached)";
  if (refused > 0)
    line += ", " + std::to_string(refused) + " refused (newer than the image)";
  Write(line + ".\n");
}

}  // namespace jx::update
