// jx740-update as its user sees it: what list, info and flash print, their exit statuses, the
// lock it shares with the window and the history it shares with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>

#include "cli_app.h"
#include "cli_fixture.h"
#include "cli_output.h"
#include "cli_program_fixture.h"
#include "device_holder.h"
#include "file_bytes.h"
#include "instance_lock.h"
#include "linked_bridge_api.h"

namespace jx::test {
namespace {

// Five amplifiers cover an old version, the built-in version, bootloader mode, a legacy unit
// without a version, and a newer version.
TEST_F(CliProgramTest, ListShowsEveryAmplifierAsTheWindowReadsIt) {
  // Runs the built-in image's version, so its UPDATE column says it is up to date.
  jxsim::AmplifierOptions rv120 = Options("amp2", kBuiltInVersion);
  rv120.model = "RV120";
  rv120.hardwareRevision = "B";
  jxsim::AmplifierOptions waiting = Options("amp3");
  // In bootloader mode the table shows "-" for model, firmware and hardware, but still marks it
  // for update.
  waiting.startInBootloader = true;
  // A legacy unit with an empty version: the table shows "-" for firmware and no hardware
  // revision.
  jxsim::AmplifierOptions legacy = Options("amp4", "");
  legacy.model = "KT210";
  legacy.legacy = true;
  Plug(Options("amp1"));
  Plug(rv120);
  Plug(waiting);
  Plug(legacy);
  // Newer than the built-in image, so its UPDATE column says "no (newer)".
  Plug(Options("amp5", "2026.01.05.1000"));

  // No columns, so the output is plain text; each column is padded to its widest entry plus two
  // spaces.
  const Result text = Run({"list"});
  EXPECT_EQ(text.status, cli::kExitDone) << text.err;
  EXPECT_EQ(text.out,
            "LINK  MODE         MODEL  FIRMWARE         HARDWARE     UPDATE\n"
            "amp1  application  KT260  2024.06.11.0900  JX740 rev C  yes\n"
            "amp2  application  RV120  2025.02.20.1138  JX740 rev B  no (up to date)\n"
            "amp3  bootloader   -      -                -            yes\n"
            "amp4  application  KT210  -                JX740        yes\n"
            "amp5  application  KT260  2026.01.05.1000  JX740 rev C  no (newer)\n"
            "UPDATE: whether `jx740-update flash` updates it with the built-in image "
            "(2025.02.20.1138).\n");

  // Under --json the whole listing is a single line holding one object.
  const Result json = Run({"list", "--json"});
  EXPECT_EQ(json.status, cli::kExitDone);
  const std::vector<QJsonObject> objects = JsonLines(json.out);
  ASSERT_EQ(objects.size(), 1u);
  const QJsonArray amplifiers = objects[0]["amplifiers"].toArray();
  ASSERT_EQ(amplifiers.size(), 5);
  // Index 1 is amp2: the array follows the same order as the text table.
  EXPECT_EQ(amplifiers[1].toObject(), (QJsonObject{{"link", "amp2"},
                                                   {"mode", "application"},
                                                   {"model", "RV120"},
                                                   {"firmwareVersion", kBuiltInVersion},
                                                   {"firmwareDate", "Feb 20 2025 11:38:00"},
                                                   {"hardwareModel", "JX740"},
                                                   {"hardwareRevision", "B"},
                                                   {"held", false},
                                                   {"wouldUpdate", false}}));
  EXPECT_EQ(amplifiers[2].toObject()["mode"].toString(), "bootloader");
  // With the built-in image, "file" is JSON null and "builtIn" true.
  EXPECT_EQ(objects[0]["image"].toObject(),
            (QJsonObject{{"file", QJsonValue()}, {"builtIn", true}, {"version", kBuiltInVersion}}));

  // Another image, given as flash takes it: the marks follow its version, and each says what
  // flash then does.
  const std::string hex =
      jxtest::ReadFile(std::string(JX_SOURCE_DIR) + "/resources/firmware/JX740.hex");
  // Keeps the built-in file up to and including the ":00000001FF" record and its CR LF (11 + 2 =
  // 13 characters), then appends a FW_VERSION tag naming a newer version.
  const std::string newer = Write("newer.hex", hex.substr(0, hex.find(":00000001FF") + 13) +
                                                   "FW_VERSION = 2026.01.05.1000\r\n");
  const std::vector<QJsonObject> marked = JsonLines(Run({"list", "-j", "-i", newer}).out);
  ASSERT_EQ(marked.size(), 1u);
  std::vector<bool> marks;
  for (const QJsonValue& amplifier : marked[0]["amplifiers"].toArray())
    marks.push_back(amplifier.toObject()["wouldUpdate"].toBool());
  // Only amp5 already runs the new image's version. The others, including the bootloader and
  // legacy units, would be updated.
  EXPECT_EQ(marks, (std::vector<bool>{true, true, true, true, false}));
  EXPECT_EQ(marked[0]["image"].toObject()["file"].toString().toStdString(), newer);
  // The text footer names the file given with --image and its version instead of the built-in
  // image.
  EXPECT_NE(Run({"list", "--image", newer})
                .out.find("2026.01.05.1000  JX740 rev C  no (up to date)\n"
                          "UPDATE: whether `jx740-update flash` updates it with " +
                          newer + " (2026.01.05.1000).\n"),
            std::string::npos);
  // An image path that does not exist ends the run with the bad-image status, even for list.
  EXPECT_EQ(Run({"list", "--image", "/nonexistent.hex"}).status, cli::kExitBadImage);
}

TEST_F(CliProgramTest, ListNamesAnAmplifierAnotherProgramHolds) {
  Plug(Options("amp1"));
  // Holds amp1 open as another program would, so the updater cannot query it.
  jxtest::DeviceHolder holder("amp1");
  ASSERT_EQ(holder.OpenStatus(), SI_SUCCESS);

  const Result text = Run({"list"});
  EXPECT_EQ(text.status, cli::kExitDone) << text.err;
  // Unknown fields show "-" and UPDATE shows "?", and a note line under the table says why.
  EXPECT_EQ(text.out,
            "LINK  MODE         MODEL  FIRMWARE  HARDWARE  UPDATE\n"
            "amp1  application  -      -         -         ?\n"
            "amp1: another program holds it open; it could not be asked.\n"
            "UPDATE: whether `jx740-update flash` updates it with the built-in image "
            "(2025.02.20.1138).\n");
}

TEST_F(CliProgramTest, InfoDescribesAFileOrSaysWhyItCannotBeUsed) {
  const std::string builtIn = std::string(JX_SOURCE_DIR) + "/resources/firmware/JX740.hex";
  const QByteArray builtInBytes = QByteArray::fromStdString(jxtest::ReadFile(builtIn));
  const std::string sha256 =
      QCryptographicHash::hash(builtInBytes, QCryptographicHash::Sha256).toHex().toStdString();
  // One description serves both the file and the built-in run, since the carried image is the
  // repository's file. Pages 10-54 make 45 and 62-63 make 2, so 47 in all.
  const std::string description =
      "Version:   2025.02.20.1138\n"
      "Target:    KT260\n"
      "Hardware:  JX740 rev C\n"
      "Pages:     47 (10-54, 62-63)\n"
      "Written:   45 (10-54) on a 32 KB controller, below its signature page 62\n"
      "           all 47 on a 64 KB controller\n"
      "           none on a 16 KB controller: the image does not fit its flash\n"
      "Size:      " +
      std::to_string(builtInBytes.size()) +
      " bytes\n"
      "SHA-256:   " +
      sha256 + "\n";
  const Result text = Run({"info", builtIn});
  EXPECT_EQ(text.status, cli::kExitDone) << text.err;
  EXPECT_EQ(text.out, "File:      " + builtIn + "\n" + description);
  // Without a file: the image the program carries, which is the repository's file.
  const Result carried = Run({"info"});
  EXPECT_EQ(carried.status, cli::kExitDone) << carried.err;
  // Only the first line differs from the file case: it says the image is built in instead of
  // naming a file.
  EXPECT_EQ(carried.out, "Image:     built into jx740-update\n" + description);
  const std::vector<QJsonObject> carriedJson = JsonLines(Run({"--json", "info"}).out);
  ASSERT_EQ(carriedJson.size(), 1u);
  EXPECT_TRUE(carriedJson[0]["builtIn"].toBool());
  EXPECT_TRUE(carriedJson[0]["file"].isNull());
  EXPECT_EQ(carriedJson[0]["version"].toString(), kBuiltInVersion);
  EXPECT_EQ(carriedJson[0]["size"].toInteger(), builtInBytes.size());
  EXPECT_EQ(carriedJson[0]["sha256"].toString().toStdString(), sha256);
  // info takes at most one file; two are a usage error.
  EXPECT_EQ(Run({"info", builtIn, "other.hex"}).status, cli::kExitUsage);

  // The reader's reason with its line: the built-in file spoilt on its line 12.
  const std::string hex = jxtest::ReadFile(builtIn);
  std::string badChecksum = hex;
  const std::size_t line12 = [&] {
    std::size_t at = 0;
    for (int line = 1; line < 12; ++line)
      at = hex.find("\r\n", at) + 2;
    return at;
  }();
  const std::size_t checksumDigit = hex.find("\r\n", line12) - 1;
  badChecksum[checksumDigit] = badChecksum[checksumDigit] == '0' ? '1' : '0';
  struct Case {
    std::string path;
    std::string problem;
    int line;
  };
  const std::vector<Case> cases{
      {(m_bus.Root() / "missing.hex").string(), "no such file", 0},
      {m_bus.Root().string(), "not a regular file", 0},
      {Write("checksum.hex", badChecksum), "line 12: record checksum does not match", 12},
      {Write("cut.hex", hex.substr(0, line12 + 20)),
       "line 12: record is cut short: the file ends inside it", 12},
      {Write("untagged.hex", hex.substr(0, hex.find(":00000001FF") + 13)),
       "no FW_VERSION tag, so an update could not be confirmed", 0},
  };
  for (const Case& bad : cases) {
    const Result result = Run({"info", bad.path});
    EXPECT_EQ(result.status, cli::kExitBadImage) << bad.path;
    // A file that cannot be used prints nothing on the output; the reason goes to the error stream
    // only.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "jx740-update: " + bad.path + " cannot be used: " + bad.problem + "\n");
    const Result json = Run({"info", bad.path, "--json"});
    EXPECT_EQ(json.status, cli::kExitBadImage);
    const std::vector<QJsonObject> objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_FALSE(objects[0]["usable"].toBool());
    EXPECT_EQ(objects[0]["problem"].toString().toStdString(), bad.problem);
    // The JSON form carries the same reason and line number, with usable set to false.
    EXPECT_EQ(objects[0]["line"].toInt(), bad.line);
  }
  const std::vector<QJsonObject> good = JsonLines(Run({"info", builtIn, "--json"}).out);
  ASSERT_EQ(good.size(), 1u);
  EXPECT_TRUE(good[0]["usable"].toBool());
  EXPECT_FALSE(good[0]["builtIn"].toBool());
  EXPECT_EQ(good[0]["file"].toString().toStdString(), builtIn);
  EXPECT_EQ(good[0]["sha256"].toString().toStdString(), sha256);
  EXPECT_EQ(good[0]["version"].toString(), kBuiltInVersion);
  // One entry per page: 47, matching the Pages line of the description.
  EXPECT_EQ(good[0]["pages"].toArray().size(), 47);
}

// Statuses that need no update to run: usage errors, nothing found, a file that cannot be
// used. A usage error says what is wrong in one line and where to read more in another, never
// the whole usage text, which would bury it.
TEST_F(CliProgramTest, ExitStatuses) {
  // A file holding only the beginning of a record, so flash fails at reading the image.
  const std::string cut = Write("cut.hex", ":1000");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Each row is an argument list and its expected exit status; rows for list and flash run with no
  // amplifier plugged.
  const std::vector<Case> cases{
      {{}, cli::kExitUsage},
      {{"erase"}, cli::kExitUsage},
      {{"list", "extra"}, cli::kExitUsage},
      {{"flash", "--colour"}, cli::kExitUsage},
      {{"flash", "--all", "--device", "amp1"}, cli::kExitUsage},
      {{"flash", "--wait", "soon"}, cli::kExitUsage},
      {{"flash", "--wait", "-3"}, cli::kExitUsage},
      {{"flash", "--device"}, cli::kExitUsage},
      {{"flash", "--return-wait", "0"}, cli::kExitUsage},
      {{"flash", "--return-wait", "later"}, cli::kExitUsage},
      {{"--help"}, cli::kExitDone},
      {{"list"}, cli::kExitNoAmplifier},
      {{"flash"}, cli::kExitNoAmplifier},
      {{"flash", "--device", "amp9"}, cli::kExitNoAmplifier},
      {{"flash", "--image", cut}, cli::kExitBadImage},
      {{"history", "--since", "yesterday"}, cli::kExitUsage},
      {{"history", "extra"}, cli::kExitUsage},
      {{"info", "a.hex", "b.hex"}, cli::kExitUsage},
      {{"list", "--force"}, cli::kExitUsage},
      {{"-x", "list"}, cli::kExitUsage},
  };
  const std::string pointer = " (see jx740-update --help)\n";
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args)
      line += arg + " ";
    const Result result = Run(c.args);
    EXPECT_EQ(result.status, c.status) << line;
    // Only usage errors have their message format checked; other statuses are checked by value
    // alone.
    if (c.status != cli::kExitUsage)
      continue;
    EXPECT_TRUE(result.err.starts_with("jx740-update: ")) << line << result.err;
    EXPECT_TRUE(result.err.ends_with(pointer)) << line << result.err;
    // Exactly one newline: the problem and the pointer to --help sit on a single line, with
    // nothing on the output.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << line << result.err;
    EXPECT_EQ(result.out, "") << line;
  }
  // The --since message lists the accepted date forms and quotes the rejected text.
  EXPECT_EQ(Run({"history", "--since", "yesterday"}).err,
            "jx740-update: --since needs an ISO date or date and time (2026-12-16, "
            "2026-12-16T18:05, 2026-12-16T17:05:00Z), not \"yesterday\"" +
                pointer);
}

TEST_F(CliProgramTest, FlashUpdatesPrintsAndRecordsAsTheWindowDoes) {
  Plug(Options("amp1"));
  Plug(Options("amp2", kBuiltInVersion));
  // Plugged as a normal amplifier; its fault is set only before the second run.
  jxsim::AmplifierOptions ignoring = Options("amp3");
  Plug(ignoring);

  // --all flashes amp1, amp2 and amp3. amp1 and amp3 both run the older version, hence "2
  // updated".
  const Result plain = Run({"flash", "--all"});
  EXPECT_EQ(plain.status, cli::kExitDone) << plain.out << plain.err;
  // Pages 10-54 give 45; the two pages from 62 up are not written on this controller.
  EXPECT_NE(plain.out.find("amp1: programming 45 pages (10-54), below the signature page 62\n"),
            std::string::npos)
      << plain.out;
  EXPECT_NE(plain.out.find("amp1: updated to 2025.02.20.1138\n"), std::string::npos);
  EXPECT_NE(plain.out.find("amp2: up to date, nothing to do\n"), std::string::npos);
  EXPECT_NE(plain.out.find("2 updated, 1 already up to date, 0 failed.\n"), std::string::npos);
  EXPECT_EQ(VersionOf("amp1"), kBuiltInVersion);

  // Forced, with one that ignores the switch: JSON events, then the summary.
  m_simulator->SetFault("amp3", {jxsim::AmplifierFault::Kind::IgnoreBootloaderSwitch});
  // --force reinstalls amp2 even though it already runs the built-in version.
  const Result json = Run({"flash", "--force", "--json", "--device", "amp2", "--device", "amp3"});
  EXPECT_EQ(json.status, cli::kExitFailed);
  const std::vector<QJsonObject> objects = JsonLines(json.out);
  ASSERT_FALSE(objects.empty());
  // The summary comes last and its exitStatus matches the process status.
  EXPECT_EQ(objects.back(),
            (QJsonObject{{"event", "summary"},
                         {"updated", 1},
                         {"upToDate", 0},
                         {"failed", 1},
                         {"missing", 0},
                         {"refused", 0},
                         {"amplifiers", QJsonObject{{"amp2", "updated"}, {"amp3", "failed"}}},
                         {"exitStatus", cli::kExitFailed}}));
  int pageEvents = 0;
  for (const QJsonObject& object : objects) {
    if (object["phase"] == "programming" && object["link"] == "amp2")
      ++pageEvents;
  }
  EXPECT_EQ(pageEvents, 46);  // 0 of 45, then one per page

  // The history: one line per attempt, with the window's keys.
  std::vector<std::string> results;
  // QJsonObject::keys returns names in sorted order, so the expected list is alphabetical.
  for (const QJsonObject& record : JsonLines(jxtest::ReadFile(HistoryFile()))) {
    EXPECT_EQ(record.keys(), (QStringList{"imageVersion", "link", "message", "model", "result",
                                          "step", "time", "versionBefore"}));
    results.push_back(record["link"].toString().toStdString() + " " +
                      record["result"].toString().toStdString());
  }
  // Sorted so the comparison does not depend on the order in which lines were appended.
  std::sort(results.begin(), results.end());
  // The first run adds amp1 and amp3 as updated, and the second adds amp2 updated and amp3's
  // failure; amp2's up-to-date check adds no line.
  EXPECT_EQ(results, (std::vector<std::string>{"amp1 updated", "amp2 updated",
                                               "amp3 switch ignored", "amp3 updated"}));
  // ... and read back by the history command, the last run's attempts first (the first run
  // made attempts on amp1 and amp3; amp2 was up to date).
  const std::vector<QJsonObject> history = JsonLines(Run({"history", "-j"}).out);
  // Four lines, newest first, so indexes 2 and 3 are the first run's attempts.
  ASSERT_EQ(history.size(), 4u);
  std::vector<std::string> first{history[2]["link"].toString().toStdString(),
                                 history[3]["link"].toString().toStdString()};
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"amp1", "amp3"}));
}

// `info` counts the image's pages and `flash` the pages it writes, which are those below the
// controller's signature page: each names its pages, so that the counts can be matched for
// each size of controller, and one whose flash the image does not fit is refused.
TEST_F(CliProgramTest, InfoAndFlashNameThePagesTheyCount) {
  struct Case {
    const char* link;
    std::uint8_t deviceCode;
    std::string info;   // the line of `info` for its size of controller
    std::string flash;  // what `flash` says of it
  };
  const std::vector<Case> cases{
      {"amp1", 0x83, "45 (10-54) on a 32 KB controller, below its signature page 62\n",
       "amp1: programming 45 pages (10-54), below the signature page 62\n"},
      {"amp2", 0x86, "all 47 on a 64 KB controller\n",
       "amp2: programming 47 pages (10-54, 62-63)\n"},
      {"amp3", 0x81, "none on a 16 KB controller: the image does not fit its flash\n",
       "amp3: failed: This firmware image does not fit this device: page 32 lies beyond its 16 "
       "KB of flash. Nothing was written.\n"},
  };
  // info runs before any amplifier is plugged, and its text is then checked for each controller
  // size's line.
  const Result info = Run({"info"});
  EXPECT_NE(info.out.find("Pages:     47 (10-54, 62-63)\n"), std::string::npos) << info.out;
  for (const Case& c : cases) {
    jxsim::AmplifierOptions options = Options(c.link);
    // Each case's device code, paired with the info line and flash text that the case expects for
    // it.
    options.deviceCode = c.deviceCode;
    Plug(options);
    EXPECT_NE(info.out.find(c.info), std::string::npos) << info.out;
  }
  const Result flash = Run({"flash"});
  // Failed because amp3's controller cannot hold the image; amp1 and amp2 are still updated in the
  // same run.
  EXPECT_EQ(flash.status, cli::kExitFailed);
  for (const Case& c : cases)
    EXPECT_NE(flash.out.find(c.flash), std::string::npos) << flash.out;
  EXPECT_EQ(VersionOf("amp1"), kBuiltInVersion);
  EXPECT_EQ(VersionOf("amp2"), kBuiltInVersion);
}

// Under --json a fatal error is one object on the output as well as a line on the error
// output, so that a script learns why no events follow.
TEST_F(CliProgramTest, UnderJsonAFatalErrorIsOneObject) {
  Plug(Options("amp1"));
  const std::string hex =
      jxtest::ReadFile(std::string(JX_SOURCE_DIR) + "/resources/firmware/JX740.hex");
  const std::string cut = Write("cut.hex", hex.substr(0, hex.find("\r\n") + 2 + 20));
  // Plays the window's lock and is taken only in the cases that hold it.
  InstanceLock window;
  struct Case {
    std::vector<std::string> args;
    bool holdLock;
    QJsonObject expected;  // besides "message"
  };
  const std::vector<Case> cases{
      {{"flash", "--colour", "--json"},
       false,
       {{"event", "error"}, {"error", "usage"}, {"exitStatus", cli::kExitUsage}}},
      {{"-j", "flash", "--colour"},
       false,
       {{"event", "error"}, {"error", "usage"}, {"exitStatus", cli::kExitUsage}}},
      {{"list", "-json", "extra"},
       false,
       {{"event", "error"}, {"error", "usage"}, {"exitStatus", cli::kExitUsage}}},
      {{"flash", "--json", "--image", cut},
       false,
       {{"event", "error"},
        {"error", "image"},
        {"file", QString::fromStdString(cut)},
        {"problem", "line 2: record is cut short: the file ends inside it"},
        {"line", 2},
        {"exitStatus", cli::kExitBadImage}}},
      {{"flash", "--json"},
       true,
       {{"event", "error"}, {"error", "locked"}, {"exitStatus", cli::kExitLocked}}},
      {{"list", "--json"},
       true,
       {{"event", "error"}, {"error", "locked"}, {"exitStatus", cli::kExitLocked}}},
  };
  for (const Case& c : cases) {
    // Labels failures with the first two arguments; every case has at least two.
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    std::string error;
    if (c.holdLock) {
      ASSERT_EQ(window.Acquire(LockFile(), &error), InstanceLock::Result::Taken) << error;
    }
    const Result result = Run(c.args);
    // Released after every run, so the next case starts with the lock free. A case that never took
    // it releases nothing.
    window.Release();
    EXPECT_EQ(result.status, c.expected["exitStatus"].toInt());
    const std::vector<QJsonObject> objects = JsonLines(result.out);
    ASSERT_EQ(objects.size(), 1u) << result.out;
    QJsonObject object = objects[0];
    // take removes the message, so the rest can be compared exactly while the message text is
    // checked apart.
    const std::string message = object.take("message").toString().toStdString();
    EXPECT_EQ(object, c.expected);
    // The error output says the same to a person.
    EXPECT_FALSE(message.empty());
    // The text before the message's first ':' (the whole message when it has none) must appear on
    // the error stream.
    EXPECT_NE(result.err.find(message.substr(0, message.find(':'))), std::string::npos)
        << result.err;
  }
  // None of the cases got as far as writing to amp1, so it keeps the older version.
  EXPECT_EQ(VersionOf("amp1"), kOlder);
}

// An image older than the amplifier's firmware is refused unless older images are allowed;
// --force only reinstalls the same version.
TEST_F(CliProgramTest, AnOlderImageIsRefusedUnlessAllowed) {
  const std::string newer = "2026.01.05.1000";
  Plug(Options("amp1", newer));
  // The refusal holds both without and with --force.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"flash"}, std::vector<std::string>{"flash", "--force"}}) {
    const Result refused = Run(args);
    EXPECT_EQ(refused.status, cli::kExitFailed);
    EXPECT_NE(refused.out.find("amp1: refused: It runs " + newer +
                               ", newer than the image's 2025.02.20.1138; nothing was done "
                               "(--allow-older installs an older image).\n"),
              std::string::npos)
        << refused.out;
    // A refusal is counted apart from failures, yet the exit status is still the failed one.
    EXPECT_NE(refused.out.find("0 updated, 0 already up to date, 0 failed, 1 refused (newer "
                               "than the image).\n"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(VersionOf("amp1"), newer);
  }
  // --allow-older installs the built-in image over the newer firmware.
  const Result allowed = Run({"flash", "--allow-older"});
  EXPECT_EQ(allowed.status, cli::kExitDone) << allowed.out;
  EXPECT_EQ(VersionOf("amp1"), kBuiltInVersion);
}

// Text from an amplifier or a firmware file cannot reach the terminal as control bytes:
// a model name or a tag holding ESC or BEL is shown escaped; JSON keeps it as it is.
TEST_F(CliProgramTest, ControlBytesFromDevicesAndFilesAreShownEscaped) {
  // A model name holding ESC and BEL bytes.
  const std::string hostileModel = "KT\x1b]0;owned\x07";
  jxsim::AmplifierOptions options = Options("amp1");
  options.model = hostileModel;
  Plug(options);
  const std::string hex =
      jxtest::ReadFile(std::string(JX_SOURCE_DIR) + "/resources/firmware/JX740.hex");
  // Cut after the ":00000001FF" record and its CR LF, then given a version tag and a FW_TARGET tag
  // holding an ESC sequence and the byte 0x9b.
  const std::string tagged =
      Write("tagged.hex", hex.substr(0, hex.find(":00000001FF") + 13) +
                              "FW_VERSION = 2025.02.20.1138\r\nFW_TARGET = \x1b[2J\x9b\r\n");
  // Rejects every byte below 0x20 except newline, DEL, and every byte from 0x80 up, so the checked
  // output must be plain ASCII.
  const auto controlFree = [](const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return (byte < 0x20 && c != '\n') || byte == 0x7F || byte >= 0x80;
    });
  };

  const Result list = Run({"list"});
  EXPECT_TRUE(controlFree(list.out)) << list.out;
  // Each control byte appears as a backslash, x and two hex digits.
  EXPECT_NE(list.out.find("KT\\x1b]0;owned\\x07"), std::string::npos) << list.out;
  const Result info = Run({"info", tagged});
  EXPECT_TRUE(controlFree(info.out)) << info.out;
  // The high byte 0x9b is escaped the same way as ESC.
  EXPECT_NE(info.out.find("Target:    \\x1b[2J\\x9b\n"), std::string::npos) << info.out;
  const Result flash = Run({"flash"});
  EXPECT_EQ(flash.status, cli::kExitDone);
  EXPECT_TRUE(controlFree(flash.out)) << flash.out;
  EXPECT_NE(flash.out.find("amp1: found application KT\\x1b]0;owned\\x07"), std::string::npos)
      << flash.out;

  // JSON keeps the model exactly as the amplifier reported it.
  const std::vector<QJsonObject> json = JsonLines(Run({"list", "--json"}).out);
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["amplifiers"].toArray()[0].toObject()["model"].toString().toStdString(),
            hostileModel);
}

// A failed attempt's reason, and what followed it, in each style of output.
TEST(ProgressPrinter, AFailedAttemptSaysWhyAndWhatFollowed) {
  // Events are built by hand and fed straight to the printer, with no engine or bus.
  update::UpdateEvent left;
  left.link = "amp3";
  left.phase = update::Phase::Left;
  left.attempt = 1;
  // The page number is repeated in the line as "left the bus at page 20".
  left.atPage = 20;
  left.message = "Error Writing Page 20";
  update::UpdateEvent restarted;
  restarted.link = "amp4";
  // An AwaitingReturn event is printed as "restarted, waiting for its return".
  restarted.phase = update::Phase::AwaitingReturn;
  restarted.attempt = 2;
  restarted.message = "CRC Mismatch on Page 30";
  const std::string leftLine =
      "attempt 1 failed: Error Writing Page 20; left the bus at page 20, waiting for its return";
  const std::string restartedLine =
      "attempt 2 failed: CRC Mismatch on Page 30; restarted, waiting for its return";

  std::ostringstream plain;
  // Plain style prints each event as link, colon, space and text.
  update::ProgressPrinter plainPrinter(update::OutputStyle::Plain, plain);
  plainPrinter.Event(left);
  plainPrinter.Event(restarted);
  EXPECT_EQ(plain.str(), "amp3: " + leftLine + "\n" + "amp4: " + restartedLine + "\n");

  std::ostringstream terminal;
  // A terminal wide enough for the whole line (a narrower one cuts it).
  update::ProgressPrinter terminalPrinter(update::OutputStyle::Terminal, terminal,
                                          [] { return 120; });
  terminalPrinter.Event(left);
  terminalPrinter.Event(restarted);
  // Searched for, not compared whole, so other text the terminal style writes around the lines
  // does not matter.
  EXPECT_NE(terminal.str().find("amp3  " + leftLine + "\n"), std::string::npos);
  EXPECT_NE(terminal.str().find("amp4  " + restartedLine + "\n"), std::string::npos);

  std::ostringstream json;
  update::ProgressPrinter jsonPrinter(update::OutputStyle::Json, json);
  jsonPrinter.Event(left);
  // Only the left event was printed here, so the output parses as one document.
  const QJsonObject object =
      QJsonDocument::fromJson(QByteArray::fromStdString(json.str())).object();
  // The JSON form keeps the numbers and the message as separate fields instead of the sentence.
  EXPECT_EQ(object, (QJsonObject{{"event", "phase"},
                                 {"link", "amp3"},
                                 {"phase", "left"},
                                 {"attempt", 1},
                                 {"atPage", 20},
                                 {"message", "Error Writing Page 20"}}));
}

// A running window holds the one-updater lock: the command line refuses and sends nothing.
TEST_F(CliProgramTest, RefusesWhileAnotherUpdaterHoldsTheLock) {
  Plug(Options("amp1"));
  InstanceLock window;
  std::string error;
  // Taking the lock first plays a running window.
  ASSERT_EQ(window.Acquire(LockFile(), &error), InstanceLock::Result::Taken) << error;
  // The count of transfers before the runs; an unchanged count afterwards shows nothing reached
  // the amplifier.
  const int transfers = m_simulator->TransfersReceived("amp1");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"flash"}, std::vector<std::string>{"list"}}) {
    const Result result = Run(args);
    EXPECT_EQ(result.status, cli::kExitLocked);
    EXPECT_EQ(result.err,
              "jx740-update: another updater is running (the JX740_Updater window or another "
              "jx740-update); close it and try again.\n");
  }
  EXPECT_EQ(m_simulator->TransfersReceived("amp1"), transfers);
  EXPECT_EQ(VersionOf("amp1"), kOlder);
  // Once released, the same command line updates the amplifier.
  window.Release();
  EXPECT_EQ(Run({"flash"}).status, cli::kExitDone);
}

// Something planted in the lock's place is no sign of another updater: the command line says
// which file is wrong and what to do, with the lock's exit status, and sends nothing.
TEST_F(CliProgramTest, RefusesALockFileThatIsNotItsOwn) {
  Plug(Options("amp1"));
  // A FIFO where the lock file belongs: not a regular file, so the updater refuses it.
  ASSERT_EQ(mkfifo(LockFile().c_str(), 0600), 0);
  const int transfers = m_simulator->TransfersReceived("amp1");
  const Result result = Run({"flash"});
  EXPECT_EQ(result.status, cli::kExitLocked);
  EXPECT_EQ(result.err, "jx740-update: The lock file " + LockFile().string() +
                            " is not the updater's own: it is not a regular file. Remove it and "
                            "start the updater again.\n");
  EXPECT_EQ(m_simulator->TransfersReceived("amp1"), transfers);
  // With the planted file removed, the updater takes its lock and flashes.
  std::filesystem::remove(LockFile());
  EXPECT_EQ(Run({"flash"}).status, cli::kExitDone);
}

}  // namespace
}  // namespace jx::test
