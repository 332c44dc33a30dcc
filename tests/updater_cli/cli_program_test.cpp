// jx740-update as its user sees it: what list, info and flash print, their exit statuses, the
// lock it shares with the window and the history it shares with it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>

#include "cli_app.h"
#include "cli_fixture.h"
#include "device_holder.h"
#include "file_bytes.h"
#include "instance_lock.h"
#include "linked_bridge_api.h"

namespace jx::test {
namespace {

// status stays -1 until RunCli returns.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class CliProgramTest : public CliBusTest {
 protected:
  // The command line runs in this process, with stdout and stderr captured in string streams and
  // the linked bridge API pointing at the simulated amplifiers. Lock and history paths sit under
  // the bus root, so calls within one test share them.
  Result Run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    cli::CliEnvironment environment;
    environment.api = LinkedBridgeApi();
    environment.out = &out;
    environment.err = &err;
    environment.lockFile = LockFile();
    environment.historyFile = HistoryFile();
    Result result;
    result.status = cli::RunCli(args, environment);
    result.out = out.str();
    result.err = err.str();
    return result;
  }
  // The lock test acquires this same path with its own InstanceLock to stand for a running window.
  std::filesystem::path LockFile() const { return m_bus.Root() / "updater.lock"; }
  // The flash test reads this file back after its Run calls to check what each attempt recorded.
  std::filesystem::path HistoryFile() const { return m_bus.Root() / "state" / "history.jsonl"; }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = m_bus.Root() / name;
    jxtest::WriteFile(path, bytes);
    return path.string();
  }
  // Each output line is parsed as its own JSON document. A line that fails to parse fails the test
  // but still adds an empty object, so counts stay one per line.
  static std::vector<QJsonObject> JsonLines(const std::string& text) {
    std::vector<QJsonObject> objects;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      QJsonParseError error;
      const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
      EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
      objects.push_back(document.object());
    }
    return objects;
  }
};

TEST_F(CliProgramTest, ListShowsEveryAmplifierAsTheWindowReadsIt) {
  jxsim::AmplifierOptions rv120 = Options("amp2", kBuiltInVersion);
  rv120.model = "RV120";
  rv120.hardwareRevision = "B";
  jxsim::AmplifierOptions waiting = Options("amp3");
  waiting.startInBootloader = true;
  jxsim::AmplifierOptions legacy = Options("amp4", "");
  legacy.model = "KT210";
  legacy.legacy = true;
  Plug(Options("amp1"));
  Plug(rv120);
  Plug(waiting);
  Plug(legacy);

  // Each column is as wide as its widest entry plus two spaces. For example, "application" (11
  // characters) makes MODE 13 wide. Unknown fields print "-", and the legacy KT210 shows no
  // revision.
  const Result text = Run({"list"});
  EXPECT_EQ(text.status, cli::kExitDone) << text.err;
  EXPECT_EQ(text.out,
            "LINK  MODE         MODEL  FIRMWARE         HARDWARE\n"
            "amp1  application  KT260  2024.06.11.0900  JX740 rev C\n"
            "amp2  application  RV120  2025.02.20.1138  JX740 rev B\n"
            "amp3  bootloader   -      -                -\n"
            "amp4  application  KT210  -                JX740\n");

  // The JSON form is a single line whose "amplifiers" array keeps the table's order. Index 1 is
  // amp2, which also carries its firmware date and a held flag.
  const Result json = Run({"list", "--json"});
  EXPECT_EQ(json.status, cli::kExitDone);
  const std::vector<QJsonObject> objects = JsonLines(json.out);
  ASSERT_EQ(objects.size(), 1u);
  const QJsonArray amplifiers = objects[0]["amplifiers"].toArray();
  ASSERT_EQ(amplifiers.size(), 4);
  EXPECT_EQ(amplifiers[1].toObject(), (QJsonObject{{"link", "amp2"},
                                                   {"mode", "application"},
                                                   {"model", "RV120"},
                                                   {"firmwareVersion", kBuiltInVersion},
                                                   {"firmwareDate", "Feb 20 2025 11:38:00"},
                                                   {"hardwareModel", "JX740"},
                                                   {"hardwareRevision", "B"},
                                                   {"held", false}}));
  EXPECT_EQ(amplifiers[2].toObject()["mode"].toString(), "bootloader");
}

TEST_F(CliProgramTest, ListNamesAnAmplifierAnotherProgramHolds) {
  Plug(Options("amp1"));
  // Another program keeps amp1 open, so the updater cannot query it.
  jxtest::DeviceHolder holder("amp1");
  ASSERT_EQ(holder.OpenStatus(), SI_SUCCESS);

  // The held amplifier is still listed, with exit Done and "-" fields. Every value is "-", so the
  // columns shrink to their headers ("FIRMWARE" plus two spaces). A note line follows the table on
  // stdout.
  const Result text = Run({"list"});
  EXPECT_EQ(text.status, cli::kExitDone) << text.err;
  EXPECT_EQ(text.out,
            "LINK  MODE         MODEL  FIRMWARE  HARDWARE\n"
            "amp1  application  -      -         -\n"
            "amp1: another program holds it open; it could not be asked.\n");
}

TEST_F(CliProgramTest, InfoDescribesAFileOrSaysWhyItCannotBeUsed) {
  const std::string builtIn = std::string(JX_SOURCE_DIR) + "/resources/firmware/JX740.hex";
  const Result text = Run({"info", builtIn});
  EXPECT_EQ(text.status, cli::kExitDone) << text.err;
  // 47 pages are the 45 pages of 10-54 plus the two of 62-63.
  EXPECT_EQ(text.out, "File:      " + builtIn +
                          "\n"
                          "Version:   2025.02.20.1138\n"
                          "Target:    KT260\n"
                          "Hardware:  JX740 rev C\n"
                          "Pages:     47 (10-54, 62-63)\n");

  const std::string hex = jxtest::ReadFile(builtIn);
  struct Case {
    std::string path;
    std::string problem;
  };
  // The last case keeps the hex only up to two characters past its end-of-file record, dropping
  // what follows. It still parses, but reports no FW_VERSION tag.
  const std::vector<Case> cases{
      {(m_bus.Root() / "missing.hex").string(), "No such file."},
      {m_bus.Root().string(), "Not a regular file."},
      {Write("cut.hex", hex.substr(0, hex.size() / 2)),
       "Not a readable firmware image: the Intel HEX records are broken or cut short."},
      {Write("untagged.hex", hex.substr(0, hex.find(":00000001FF") + 13)),
       "The file carries no FW_VERSION tag."},
  };
  // Each unusable file exits with BadImage, prints nothing on stdout and one fixed-form line on
  // stderr. With --json, it prints a single object with usable false and the same problem text.
  for (const Case& bad : cases) {
    const Result result = Run({"info", bad.path});
    EXPECT_EQ(result.status, cli::kExitBadImage) << bad.path;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "jx740-update: " + bad.path + " cannot be used: " + bad.problem + "\n");
    const Result json = Run({"info", bad.path, "--json"});
    EXPECT_EQ(json.status, cli::kExitBadImage);
    const std::vector<QJsonObject> objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_FALSE(objects[0]["usable"].toBool());
    EXPECT_EQ(objects[0]["problem"].toString().toStdString(), bad.problem);
  }
  // The usable file's JSON lists all 47 pages.
  const std::vector<QJsonObject> good = JsonLines(Run({"info", builtIn, "--json"}).out);
  ASSERT_EQ(good.size(), 1u);
  EXPECT_TRUE(good[0]["usable"].toBool());
  EXPECT_EQ(good[0]["version"].toString(), kBuiltInVersion);
  EXPECT_EQ(good[0]["pages"].toArray().size(), 47);
}

// Statuses that need no update to run: usage errors, nothing found, a file that cannot be
// used.
TEST_F(CliProgramTest, ExitStatuses) {
  // ":1000" is a single record cut short, which cannot be read as an image.
  const std::string cut = Write("cut.hex", ":1000");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Nothing is plugged in here. A broken --image still exits with BadImage rather than
  // NoAmplifier, so the file is judged before any amplifier is looked for.
  const std::vector<Case> cases{
      {{}, cli::kExitUsage},
      {{"erase"}, cli::kExitUsage},
      {{"list", "extra"}, cli::kExitUsage},
      {{"info"}, cli::kExitUsage},
      {{"flash", "--colour"}, cli::kExitUsage},
      {{"flash", "--all", "--device", "amp1"}, cli::kExitUsage},
      {{"flash", "--wait", "soon"}, cli::kExitUsage},
      {{"flash", "--wait", "-3"}, cli::kExitUsage},
      {{"flash", "--device"}, cli::kExitUsage},
      {{"--help"}, cli::kExitDone},
      {{"list"}, cli::kExitNoAmplifier},
      {{"flash"}, cli::kExitNoAmplifier},
      {{"flash", "--device", "amp9"}, cli::kExitNoAmplifier},
      {{"flash", "--image", cut}, cli::kExitBadImage},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args)
      line += arg + " ";
    EXPECT_EQ(Run(c.args).status, c.status) << line;
  }
  // A usage error also prints the usage text on stderr.
  EXPECT_NE(Run({"flash", "--wait", "soon"}).err.find("Usage: jx740-update"), std::string::npos);
}

// amp1 and amp3 run the older firmware; amp2 already runs the built-in version.
TEST_F(CliProgramTest, FlashUpdatesPrintsAndRecordsAsTheWindowDoes) {
  Plug(Options("amp1"));
  Plug(Options("amp2", kBuiltInVersion));
  jxsim::AmplifierOptions ignoring = Options("amp3");
  Plug(ignoring);

  // --all updates amp1 and amp3 and skips amp2, giving 2 updated and 1 up to date.
  const Result plain = Run({"flash", "--all"});
  EXPECT_EQ(plain.status, cli::kExitDone) << plain.out << plain.err;
  EXPECT_NE(plain.out.find("amp1: programming 45 pages\n"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("amp1: updated to 2025.02.20.1138\n"), std::string::npos);
  EXPECT_NE(plain.out.find("amp2: up to date, nothing to do\n"), std::string::npos);
  EXPECT_NE(plain.out.find("2 updated, 1 already up to date, 0 failed.\n"), std::string::npos);
  EXPECT_EQ(VersionOf("amp1"), kBuiltInVersion);

  // Forced, with one that ignores the switch: JSON events, then the summary.
  m_simulator->SetFault("amp3", {jxsim::AmplifierFault::Kind::IgnoreBootloaderSwitch});
  // --force reflashes amp2 even though it is current. amp3 ignores the switch and fails, and one
  // failure makes the exit status Failed.
  const Result json = Run({"flash", "--force", "--json", "--device", "amp2", "--device", "amp3"});
  EXPECT_EQ(json.status, cli::kExitFailed);
  const std::vector<QJsonObject> objects = JsonLines(json.out);
  ASSERT_FALSE(objects.empty());
  // The summary is always the last line and counts only the amplifiers named with --device.
  EXPECT_EQ(objects.back(), (QJsonObject{{"event", "summary"},
                                         {"updated", 1},
                                         {"upToDate", 0},
                                         {"failed", 1},
                                         {"missing", 0},
                                         {"amplifiers", QJsonObject{{"amp2", "updated"},
                                                                    {"amp3", "failed"}}},
                                         {"exitStatus", cli::kExitFailed}}));
  // Only amp2's programming-phase events count; amp3 never reaches programming.
  int pageEvents = 0;
  for (const QJsonObject& object : objects) {
    if (object["phase"] == "programming" && object["link"] == "amp2")
      ++pageEvents;
  }
  EXPECT_EQ(pageEvents, 46);  // 0 of 45, then one per page

  // The history: one line per attempt, with the window's keys.
  std::vector<std::string> results;
  // The history holds both runs: amp1 and amp3 from the first, amp2 and amp3 from the forced one.
  // amp2 found up to date in the first run left no line. QJsonObject lists its keys in sorted
  // order.
  for (const QJsonObject& record : JsonLines(jxtest::ReadFile(HistoryFile()))) {
    EXPECT_EQ(record.keys(), (QStringList{"imageVersion", "link", "message", "model", "result",
                                          "step", "time", "versionBefore"}));
    results.push_back(record["link"].toString().toStdString() + " " +
                      record["result"].toString().toStdString());
  }
  // Sorting keeps the check independent of the order in which records were written.
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"amp1 updated", "amp2 updated", "amp3 switch ignored",
                                               "amp3 updated"}));
}

// A running window holds the one-updater lock: the command line refuses and sends nothing.
TEST_F(CliProgramTest, RefusesWhileAnotherUpdaterHoldsTheLock) {
  Plug(Options("amp1"));
  // The same lock file that Run passes to the command line makes this lock stand in for an open
  // window.
  InstanceLock window;
  std::string error;
  ASSERT_EQ(window.Acquire(LockFile(), &error), InstanceLock::Result::Taken) << error;
  const int transfers = m_simulator->TransfersReceived("amp1");
  // Even list, which only reads, is refused while the lock is held.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"flash"}, std::vector<std::string>{"list"}}) {
    const Result result = Run(args);
    EXPECT_EQ(result.status, cli::kExitLocked);
    EXPECT_EQ(result.err,
              "jx740-update: another updater is running (the JX740_Updater window or another "
              "jx740-update); close it and try again.\n");
  }
  // No transfer reached amp1 and its version is unchanged, so the refusal comes before any bus
  // traffic.
  EXPECT_EQ(m_simulator->TransfersReceived("amp1"), transfers);
  EXPECT_EQ(VersionOf("amp1"), kOlder);
  // Once released, flash runs to completion, so the earlier refused runs left nothing held.
  window.Release();
  EXPECT_EQ(Run({"flash"}).status, cli::kExitDone);
}

}  // namespace
}  // namespace jx::test
