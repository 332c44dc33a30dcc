// jx740-update's conventions as a user of firmware tools on Linux expects them: short options
// and global ones anywhere, the update history read back, summaries that count as the exit
// status does, and progress lines that fit the terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QJsonObject>
#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "cli_app.h"
#include "cli_program_fixture.h"
#include "file_bytes.h"
#include "terminal_width.h"

namespace jx::test {
namespace {

// Short options, and the global ones (--json, --help, --version) before or after the
// command: every spelling means what its long form means.
TEST_F(CliProgramTest, OptionSpellings) {
  Plug(Options("amp1", kBuiltInVersion));
  const std::string version = "jx740-update ";  // and the version, not the usage
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // what the output starts with
    std::string err;  // what the error output starts with
  };
  const std::string usage = "Usage: jx740-update";
  const std::string listJson = "{\"amplifiers\":[{";
  const std::string upToDate =
      "amp1: found application KT260 2025.02.20.1138\n"
      "amp1: up to date, nothing to do\n";
  const std::vector<Case> cases{
      {{"--json", "list"}, cli::kExitDone, listJson, ""},
      {{"-j", "list"}, cli::kExitDone, listJson, ""},
      {{"list", "-j"}, cli::kExitDone, listJson, ""},
      {{"list", "--json"}, cli::kExitDone, listJson, ""},
      {{"list", "-json"}, cli::kExitDone, listJson, ""},
      {{"-h"}, cli::kExitDone, usage, ""},
      {{"--help"}, cli::kExitDone, usage, ""},
      {{"help"}, cli::kExitDone, usage, ""},
      {{"flash", "-h"}, cli::kExitDone, usage, ""},
      {{"-V"}, cli::kExitDone, version, ""},
      {{"-v"}, cli::kExitDone, version, ""},
      {{"list", "--version"}, cli::kExitDone, version, ""},
      {{"flash", "-d", "amp1"}, cli::kExitDone, upToDate, ""},
      {{"flash", "--device=amp1"}, cli::kExitDone, upToDate, ""},
      {{"-d", "amp1", "flash"}, cli::kExitDone, upToDate, ""},
      {{"flash", "-a"}, cli::kExitDone, upToDate, ""},
      {{"flash", "-d", "amp9"}, cli::kExitNoAmplifier, "amp9: failed", ""},
      {{"flash", "-w", "0", "-i", "/nonexistent.hex"},
       cli::kExitBadImage,
       "",
       "jx740-update: /nonexistent.hex cannot be used: no such file"},
      {{"--json", "flash", "-d", "amp1"}, cli::kExitDone, "{\"event\":\"phase\"", ""},
      {{"list", "-d", "amp1"},
       cli::kExitUsage,
       "",
       "jx740-update: --device is not an option of list"},
      {{"-a", "info", "x.hex"},
       cli::kExitUsage,
       "",
       "jx740-update: --all is not an option of info"},
      {{"-x", "list"},
       cli::kExitUsage,
       "",
       "jx740-update: unknown option -x (see jx740-update --help)"},
      {{"--json"},
       cli::kExitUsage,
       "{\"error\":\"usage\",\"event\":\"error\"",
       "jx740-update: no command given"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args)
      line += arg + " ";
    const Result result = Run(c.args);
    EXPECT_EQ(result.status, c.status) << line << result.err;
    EXPECT_EQ(result.out.substr(0, c.out.size()), c.out) << line << result.out;
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << line << result.err;
  }
}

// The history the window and jx740-update append to, read back newest first, whatever order
// two programs appended in, and from a moment on.
TEST_F(CliProgramTest, HistoryNewestFirstAndSince) {
  const auto record = [](const std::string& time, const std::string& link,
                         const std::string& result) {
    return "{\"time\":\"" + time + "\",\"link\":\"" + link +
           "\",\"model\":\"KT260\",\"versionBefore\":\"2024.06.11.0900\","
           "\"imageVersion\":\"2025.02.20.1138\",\"result\":\"" +
           result + "\",\"step\":\"" + (result == "updated" ? "" : "program") +
           "\",\"message\":\"" + (result == "updated" ? "" : "Error Writing Page 20") + "\"}\n";
  };
  // Empty before anything was recorded.
  const Result none = Run({"history"});
  EXPECT_EQ(none.status, cli::kExitDone);
  EXPECT_EQ(none.out.substr(0, 19), "No update recorded ");
  EXPECT_EQ(Run({"history", "--json"}).out, "");

  std::filesystem::create_directories(HistoryFile().parent_path());
  jxtest::WriteFile(HistoryFile(), record("2026-12-14T12:00:00Z", "amp2", "updated") +
                                       record("2026-12-10T12:00:00Z", "amp1", "updated") +
                                       record("2026-12-16T12:00:00Z", "amp3", "failed") +
                                       "{\"time\":\"2026-12-16T12:00\n" +
                                       record("2026-12-16T12:00:00Z", "amp3", "updated") +
                                       record("yesterday", "amp4", "updated"));
  const auto links = [](const Result& result) {
    std::string order;
    for (const QJsonObject& object : JsonLines(result.out))
      order += object["link"].toString().toStdString() + "/" +
               object["result"].toString().toStdString() + " ";
    return order;
  };
  const Result all = Run({"history", "--json"});
  EXPECT_EQ(all.status, cli::kExitDone);
  EXPECT_EQ(links(all), "amp3/updated amp3/failed amp2/updated amp1/updated amp4/updated ");
  EXPECT_EQ(all.err, "jx740-update: left out of " + HistoryFile().string() +
                         ": 1 line that is not an update record.\n");

  // Times in local time, the failure with its step and message.
  const auto local = [](const char* utc) {
    return QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toStdString();
  };
  const Result text = Run({"history"});
  EXPECT_EQ(text.status, cli::kExitDone);
  EXPECT_EQ(text.out.substr(0, text.out.find('\n', text.out.find('\n') + 1) + 1),
            "TIME                 LINK  MODEL  BEFORE           IMAGE            RESULT\n" +
                local("2026-12-16T12:00:00Z") +
                "  amp3  KT260  2024.06.11.0900  2025.02.20.1138  updated\n");
  EXPECT_NE(text.out.find("2025.02.20.1138  failed (program): Error Writing Page 20\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\nyesterday  "), std::string::npos) << text.out;

  struct Case {
    std::string since;
    int status;
    std::string links;
  };
  const std::vector<Case> cases{
      {"2026-12-14", cli::kExitDone, "amp3/updated amp3/failed amp2/updated "},
      {"2026-12-14T12:00:00Z", cli::kExitDone, "amp3/updated amp3/failed amp2/updated "},
      {"2026-12-14T12:00:01Z", cli::kExitDone, "amp3/updated amp3/failed "},
      {"2026-12-14 13:00+00:00", cli::kExitDone, "amp3/updated amp3/failed "},
      {"2026-12-17", cli::kExitDone, ""},
      {"yesterday", cli::kExitUsage, ""},
      {"2026-13-01", cli::kExitUsage, ""},
      {"2026-12-16T25:00", cli::kExitUsage, ""},
      {"", cli::kExitUsage, ""},
  };
  for (const Case& c : cases) {
    const Result result = Run({"history", "--json", "--since", c.since});
    EXPECT_EQ(result.status, c.status) << c.since;
    if (c.status == cli::kExitDone) {
      EXPECT_EQ(links(result), c.links) << c.since;
    } else {
      EXPECT_NE(result.err.find("--since needs an ISO date"), std::string::npos) << result.err;
    }
  }

  // A history that cannot be read is an error, not an empty history, and a FIFO in its place
  // (no writer) does not keep it waiting.
  const std::vector<std::function<void()>> unreadable{
      [&] { std::filesystem::create_directory(HistoryFile()); },
      [&] { ASSERT_EQ(::mkfifo(HistoryFile().c_str(), 0600), 0); },
  };
  for (const auto& make : unreadable) {
    std::filesystem::remove(HistoryFile());
    make();
    const Result result = Run({"history"});
    EXPECT_EQ(result.status, cli::kExitFailed);
    EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
  }
}

// One history line as the updaters write it, its message padded so that the line (without its
// line end) is `length` bytes long; no padding for 0.
std::string HistoryLine(const std::string& time, const std::string& link, std::size_t length = 0) {
  const std::string head = "{\"time\":\"" + time + "\",\"link\":\"" + link +
                           "\",\"model\":\"KT260\",\"versionBefore\":\"2024.06.11.0900\","
                           "\"imageVersion\":\"2025.02.20.1138\",\"result\":\"failed\","
                           "\"step\":\"program\",\"message\":\"";
  const std::string tail = "\"}";
  const std::size_t padding =
      length > head.size() + tail.size() ? length - head.size() - tail.size() : 0;
  return head + std::string(padding, 'x') + tail;
}

long PeakResidentKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A line longer than 64 KiB is no record of the updaters: it is skipped as it is read and
// counted, and the records around it are listed as ever. A line of exactly 64 KiB is still read.
TEST_F(CliProgramTest, HistoryLeavesOutLinesOverTheBound) {
  constexpr std::size_t kBound = 64 * 1024;
  // The links of `history --json`, newest first.
  const auto links = [](const Result& result) {
    std::string order;
    for (const QJsonObject& object : JsonLines(result.out))
      order += object["link"].toString().toStdString() + " ";
    return order;
  };
  std::filesystem::create_directories(HistoryFile().parent_path());
  {
    std::ofstream file(HistoryFile(), std::ios::binary);
    file << HistoryLine("2026-12-14T12:00:00Z", "amp1") << '\n'
         << HistoryLine("2026-12-15T12:00:00Z", "amp2", kBound) << '\n'
         << HistoryLine("2026-12-15T13:00:00Z", "amp3", kBound + 1) << '\n'
         << "{\"time\":\"2026-12-16T12:00\n"
         // The last line, cut short of its line end, and too long all the same.
         << HistoryLine("2026-12-17T12:00:00Z", "amp4", 3 * kBound);
  }
  const Result bounds = Run({"history", "--json"});
  EXPECT_EQ(bounds.status, cli::kExitDone);
  EXPECT_EQ(links(bounds), "amp2 amp1 ");
  EXPECT_EQ(bounds.err, "jx740-update: left out of " + HistoryFile().string() +
                            ": 1 line that is not an update record and 2 lines longer than "
                            "64 KiB.\n");

  // A 100 MB record among good ones, written here block by block so that the test holds no
  // more of it than the program may: listed without it, and read without ever holding it (the
  // whole line in memory would add 100 MB at least).
  {
    std::ofstream file(HistoryFile(), std::ios::binary | std::ios::trunc);
    file << HistoryLine("2026-12-14T12:00:00Z", "amp1") << '\n';
    const std::string head = HistoryLine("2026-12-15T12:00:00Z", "amp9");
    file << head.substr(0, head.size() - 2);
    const std::string block(1 << 20, 'x');
    for (int written = 0; written < 100; ++written)
      file << block;
    file << "\"}\n" << HistoryLine("2026-12-16T12:00:00Z", "amp2") << '\n';
  }
  ASSERT_GT(std::filesystem::file_size(HistoryFile()), 100'000'000u);
  const long before = PeakResidentKib();
  const Result huge = Run({"history", "--json"});
  const long grownKib = PeakResidentKib() - before;
  EXPECT_EQ(huge.status, cli::kExitDone);
  EXPECT_EQ(links(huge), "amp2 amp1 ");
  EXPECT_EQ(huge.err, "jx740-update: left out of " + HistoryFile().string() +
                          ": 1 line longer than 64 KiB.\n");
  EXPECT_LT(grownKib, 32 * 1024) << "the long line was held in memory";
}

// On a terminal every redraw stays within the screen's width, long link names included, so
// that moving up by rows redraws them all and leaves no stale lines behind.
TEST_F(CliProgramTest, ProgressLinesFitTheTerminal) {
  const std::string rack = "amplifier-in-the-rack-at-the-back-of-the-hall-left-side-";
  struct Case {
    int columns;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases{
      {80, {"amp1", "amp2", "amp3"}},
      {40, {"amp1", rack + "1", rack + "2"}},
      {12, {rack + "3", "amp4"}},
  };
  // Columns of UTF-8 text without wide characters: its bytes that start a character.
  const auto columnsOf = [](const std::string& text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    for (const std::string& name : c.names)
      Plug(Options(name));
    const Result result = Run({"flash", "--all"}, c.columns);
    EXPECT_EQ(result.status, cli::kExitDone) << result.out;
    std::string screen = result.out;
    std::size_t mostUp = 0;
    for (std::size_t at = screen.find("\x1b["); at != std::string::npos;
         at = screen.find("\x1b[")) {
      const std::size_t end = screen.find_first_of("AK", at);
      ASSERT_NE(end, std::string::npos);
      if (screen[end] == 'A')
        mostUp = std::max<std::size_t>(mostUp, std::stoul(screen.substr(at + 2, end - at - 2)));
      screen.erase(at, end - at + 1);
    }
    EXPECT_EQ(mostUp, c.names.size());  // one row per amplifier, never more
    std::istringstream lines(screen);
    std::vector<std::string> last;
    for (std::string line; std::getline(lines, line);) {
      line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
      last.push_back(line);
    }
    // Every progress line; the summary below them is never redrawn.
    for (std::size_t row = 0; row + 1 < last.size(); ++row)
      EXPECT_LT(columnsOf(last[row]), c.columns) << last[row];
    // The last redraw names the two racks apart, and the summary follows it.
    ASSERT_GT(last.size(), c.names.size());
    std::set<std::string> shown;
    for (std::size_t row = last.size() - 1 - c.names.size(); row + 1 < last.size(); ++row)
      shown.insert(last[row].substr(0, last[row].find("  ")));
    EXPECT_EQ(shown.size(), c.names.size());
    for (const std::string& name : c.names)
      ASSERT_TRUE(m_simulator->Unplug(name));
  }
}

TEST(TerminalWidth, FromTheTerminalElseColumnsElseEighty) {
  int terminal = -1;
  int other = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 33;
  ASSERT_EQ(::openpty(&terminal, &other, nullptr, nullptr, &size), 0);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  struct Case {
    int fd;
    const char* columns;  // nullptr: unset
    int expected;
  };
  const Case cases[] = {
      {other, "57", 33},     {pipe[1], "57", 57}, {pipe[1], nullptr, 80},
      {pipe[1], "wide", 80}, {pipe[1], "-4", 80}, {pipe[1], "", 80},
  };
  const char* saved = std::getenv("COLUMNS");
  const std::string before = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    if (c.columns != nullptr)
      ::setenv("COLUMNS", c.columns, 1);
    else
      ::unsetenv("COLUMNS");
    EXPECT_EQ(update::TerminalColumns(c.fd), c.expected) << (c.columns ? c.columns : "(unset)");
  }
  if (saved != nullptr)
    ::setenv("COLUMNS", before.c_str(), 1);
  else
    ::unsetenv("COLUMNS");
  for (const int fd : {terminal, other, pipe[0], pipe[1]})
    ::close(fd);

  // Wide characters take two columns; a cut ends in an ellipsis.
  EXPECT_EQ(update::FitEnd("\u754c\u754c\u754c\u754c", 5), "\u754c\u754c\u2026");
  EXPECT_EQ(update::FitEnd("amp1", 4), "amp1");
  EXPECT_EQ(update::FitMiddle("rack-left-1", 7), "rac\u2026t-1");
}

// An amplifier named with --device that is not attached fails the run: the summary counts it
// with the failed ones, as the exit status does.
TEST_F(CliProgramTest, NotAttachedCountsAsFailed) {
  Plug(Options("amp1", kBuiltInVersion));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string summary;
  };
  const std::vector<Case> cases{
      {{"flash", "-d", "amp1", "-d", "amp9"},
       cli::kExitFailed,
       "0 updated, 1 already up to date, 1 failed (1 not attached).\n"},
      {{"flash", "-d", "amp9", "-d", "amp8"},
       cli::kExitNoAmplifier,
       "0 updated, 0 already up to date, 2 failed (2 not attached).\n"},
  };
  for (const Case& c : cases) {
    const Result text = Run(c.args);
    EXPECT_EQ(text.status, c.status);
    EXPECT_NE(text.out.find("amp9: failed: The amplifier is not attached.\n"), std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.substr(text.out.rfind('\n', text.out.size() - 2) + 1), c.summary);
    std::vector<std::string> json = c.args;
    json.push_back("--json");
    const std::vector<QJsonObject> objects = JsonLines(Run(json).out);
    ASSERT_FALSE(objects.empty());
    // Nothing else failed here: every failure is one not attached.
    EXPECT_EQ(objects.back()["failed"].toInt(), objects.back()["missing"].toInt());
    EXPECT_GE(objects.back()["missing"].toInt(), 1);
    EXPECT_EQ(objects.back()["exitStatus"].toInt(), c.status);
  }
}

}  // namespace
}  // namespace jx::test
