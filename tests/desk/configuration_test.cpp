/*
 * Checks desk configuration files end to end: ConfigurationText makes the saved text,
 * jxsave::SaveFileSafely writes it, ConfigurationReader::ReadFile parses a file into a staging
 * area, and ApplyConfiguration turns what was staged into calls on a DeskControls and command
 * lines passed to a callback. Load runs the read and apply steps, keeping both the lines and the
 * resulting desk, and DeskAfter decodes those lines on its own so each test can check that the two
 * agree. The fixture's one reader serves every LoadText, so each load must start from an empty
 * staging area. Files that could stall reading go to a forked child with a deadline.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "configuration_reader.h"
#include "configuration_writer.h"
#include "file_bytes.h"
#include "safe_save.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace korvane {

using namespace jx::desk;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A desk that remembers what was set on it.
class RecordingDesk : public DeskControls {
 public:
  // Each setter writes straight into settings with at(), so a strip or band out of range throws
  // rather than writing past the end.
  explicit RecordingDesk(DeskState start) : settings(start) {}
  void SetInputLevel(int strip, int position) override {
    settings.inputs.at(strip).position = position;
  }
  void SetOutputLevel(int strip, int position) override {
    settings.outputs.at(strip).position = position;
  }
  void SetInputMute(int strip, bool muted) override { settings.inputs.at(strip).muted = muted; }
  void SetOutputMute(int strip, bool muted) override { settings.outputs.at(strip).muted = muted; }
  void SetBypass(bool bypassed) override { settings.bypass = bypassed; }
  void SetBand(int band, int position) override { settings.bands.at(band) = position; }
  DeskState settings;
};

// A desk unlike the start positions, so that "set to -72" and "left alone" differ.
DeskState StartDesk() {
  // Every strip starts at a nonzero step and muted, bypass is on, and each band sits at step 2. A
  // level of 0 dB (step 0) and one of -72 dB (step 22) therefore both show as changes.
  DeskState desk;
  for (auto& strip : desk.inputs)
    strip = {3, true};
  for (auto& strip : desk.outputs)
    strip = {4, true};
  desk.bypass = true;
  desk.bands = {2, 2, 2, 2, 2};
  return desk;
}

// What the lines sent say about the desk: each one names the control it moved.
DeskState DeskAfter(DeskState desk, const Lines& lines) {
  // Lines have the shape "$SVI:3:22": characters 1 to 3 are the code, character 5 is the channel
  // digit and the text from 7 is the argument, so this example sets input index 2 to step 22. A
  // mute argument of "0" means muted. The bypass line reads only character 5. "$SDF:3:37" matches
  // no code and changes nothing.
  for (const std::string& line : lines) {
    const std::string code = line.substr(1, 3);
    const int channel = line.size() > 5 ? line[5] - '1' : 0;
    const std::string argument = line.size() > 7 ? line.substr(7) : "";
    if (code == "SVI")
      desk.inputs.at(channel).position = std::stoi(argument);
    if (code == "SVO")
      desk.outputs.at(channel).position = std::stoi(argument);
    if (code == "SEI")
      desk.inputs.at(channel).muted = argument == "0";
    if (code == "SEO")
      desk.outputs.at(channel).muted = argument == "0";
    if (code == "SEE")
      desk.bypass = line[5] == '0';
    if (code == "SEQ")
      desk.bands.at(channel) = std::stoi(argument);
  }
  return desk;
}

struct LoadRun {
  LoadOutcome outcome;
  Lines sent;
  DeskState desk;
};

// Reads `path` and, when it loaded, applies it to a desk starting from StartDesk.
LoadRun Load(ConfigurationReader& reader, const fs::path& path) {
  // When reading fails, nothing is applied: sent stays empty and desk stays StartDesk.
  LoadRun run{reader.ReadFile(path.string()), {}, StartDesk()};
  if (run.outcome == LoadOutcome::kLoaded) {
    RecordingDesk desk(run.desk);
    ApplyConfiguration(
        reader.Staged(), desk,
        [&run](jx::CommandCode code, char channel, const std::string& argument) {
          // An empty argument is passed as no argument at all. The last two characters of each
          // built command are dropped so that the lines compare with expected texts that lack
          // them.
          std::string line = *jx::BuildCommand(
              code, channel,
              argument.empty() ? std::nullopt : std::optional<std::string_view>(argument));
          run.sent.push_back(line.substr(0, line.size() - 2));
        });
    run.desk = desk.settings;
  }
  return run;
}

class ConfigurationTest : public ::testing::Test {
 protected:
  // Every load writes the same file name and reuses m_reader, which lets the staging tests see any
  // state left behind by an earlier load.
  LoadRun LoadText(const std::string& text) {
    const fs::path path = m_dir.Path() / "desk.jxcx";
    jxtest::WriteFile(path, text);
    return Load(m_reader, path);
  }
  jxtest::TempDir m_dir{"jx740-config"};
  ConfigurationReader m_reader;
};

// The lines a full desk must produce, in the fixed order apply uses. First inputs, then outputs,
// each strip giving its level as two digits and then its mute, where muted is 0. Then bypass,
// "$SEE:0" when on, then the five bands, and "$SDF:3:37" last.
Lines ApplyLines(const DeskState& desk) {
  Lines lines;
  for (const char* kind : {"I", "O"}) {
    const auto& strips = *kind == 'I' ? desk.inputs : desk.outputs;
    for (int strip = 0; strip < kStrips; ++strip) {
      char line[32];  // room for any int the compiler must allow for
      std::snprintf(line, sizeof line, "$SV%s:%d:%02d", kind, strip + 1, strips[strip].position);
      lines.push_back(line);
      std::snprintf(line, sizeof line, "$SE%s:%d:%d", kind, strip + 1, strips[strip].muted ? 0 : 1);
      lines.push_back(line);
    }
  }
  lines.push_back(desk.bypass ? "$SEE:0" : "$SEE:1");
  for (int band = 0; band < kBands; ++band) {
    char line[32];  // room for any int the compiler must allow for
    std::snprintf(line, sizeof line, "$SEQ:%d:%02d", band + 1, desk.bands[band]);
    lines.push_back(line);
  }
  lines.push_back("$SDF:3:37");
  return lines;
}

// Byte-exact means the tabs, the blank lines and the tab before the closing root tag all have to
// match.
TEST_F(ConfigurationTest, SavedDesksAreByteExactAndLoadBackAsTheSameDesk) {
  DeskState top;
  for (auto& strip : top.inputs)
    strip = {0, false};
  for (auto& strip : top.outputs)
    strip = {0, false};
  const std::string topText =
      "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<jxConfig>\n\n"
      "\t<input index=\"1\" level=\"0\" mute=\"no\" />\n\t<input index=\"2\" level=\"0\" "
      "mute=\"no\" />\n"
      "\t<input index=\"3\" level=\"0\" mute=\"no\" />\n\t<input index=\"4\" level=\"0\" "
      "mute=\"no\" />\n"
      "\t<input index=\"5\" level=\"0\" mute=\"no\" />\n\t<input index=\"6\" level=\"0\" "
      "mute=\"no\" />\n\n"
      "\t<output index=\"1\" level=\"0\" mute=\"no\" />\n\t<output index=\"2\" level=\"0\" "
      "mute=\"no\" />\n"
      "\t<output index=\"3\" level=\"0\" mute=\"no\" />\n\t<output index=\"4\" level=\"0\" "
      "mute=\"no\" />\n"
      "\t<output index=\"5\" level=\"0\" mute=\"no\" />\n\t<output index=\"6\" level=\"0\" "
      "mute=\"no\" />\n\n"
      "\t<eq bypass=\"no\">\n"
      "\t\t<eqBand value=\"250\" level=\"0\" />\n\t\t<eqBand value=\"500\" level=\"0\" />\n"
      "\t\t<eqBand value=\"1K\" level=\"0\" />\n\t\t<eqBand value=\"4K\" level=\"0\" />\n"
      "\t\t<eqBand value=\"8K\" level=\"0\" />\n"
      "\t</eq>\n\n\t</jxConfig>\n";

  // Both ends of both tables, both flag values, Bypass on.
  DeskState mixed;
  // Level steps follow the table as the expected text shows: 0 is 0 dB, 1 is -2, 5 is -10, 16 is
  // -32, 17 is -36, 18 is -40, 19 is -44, 20 is -48, 21 is -60 and 22 is -72.
  mixed.inputs = {{{0, true}, {22, false}, {17, true}, {16, false}, {21, false}, {1, true}}};
  mixed.outputs = {{{22, true}, {0, false}, {20, false}, {5, true}, {18, false}, {19, true}}};
  mixed.bypass = true;
  // A band step maps to 10 minus twice the step in dB: 0 is +10, 4 is +2, 5 is 0, 6 is -2 and 10
  // is -10.
  mixed.bands = {0, 10, 5, 4, 6};
  const std::string mixedText =
      "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<jxConfig>\n\n"
      "\t<input index=\"1\" level=\"0\" mute=\"yes\" />\n\t<input index=\"2\" level=\"-72\" "
      "mute=\"no\" />\n"
      "\t<input index=\"3\" level=\"-36\" mute=\"yes\" />\n\t<input index=\"4\" level=\"-32\" "
      "mute=\"no\" />\n"
      "\t<input index=\"5\" level=\"-60\" mute=\"no\" />\n\t<input index=\"6\" level=\"-2\" "
      "mute=\"yes\" />\n\n"
      "\t<output index=\"1\" level=\"-72\" mute=\"yes\" />\n\t<output index=\"2\" level=\"0\" "
      "mute=\"no\" />\n"
      "\t<output index=\"3\" level=\"-48\" mute=\"no\" />\n\t<output index=\"4\" level=\"-10\" "
      "mute=\"yes\" />\n"
      "\t<output index=\"5\" level=\"-40\" mute=\"no\" />\n\t<output index=\"6\" level=\"-44\" "
      "mute=\"yes\" />\n\n"
      "\t<eq bypass=\"yes\">\n"
      "\t\t<eqBand value=\"250\" level=\"10\" />\n\t\t<eqBand value=\"500\" level=\"-10\" />\n"
      "\t\t<eqBand value=\"1K\" level=\"0\" />\n\t\t<eqBand value=\"4K\" level=\"2\" />\n"
      "\t\t<eqBand value=\"8K\" level=\"-2\" />\n"
      "\t</eq>\n\n\t</jxConfig>\n";

  // Each desk is saved, compared as bytes and read back. It must then send exactly ApplyLines and
  // end as the same desk.
  for (const auto& [desk, text] : {std::pair{top, topText}, std::pair{mixed, mixedText}}) {
    const fs::path path = m_dir.Path() / "saved.jxcx";
    ASSERT_TRUE(jxsave::SaveFileSafely(path.string(), ConfigurationText(desk)).saved);
    EXPECT_EQ(jxtest::ReadFile(path), text);
    const LoadRun run = Load(m_reader, path);
    ASSERT_EQ(run.outcome, LoadOutcome::kLoaded);
    EXPECT_EQ(run.sent, ApplyLines(desk));
    EXPECT_EQ(run.desk, desk);
  }
}

std::string Doc(const std::string& inner) {
  return "<jxConfig>" + inner + "</jxConfig>";
}

// Each case names the rule it pins, and its lines are all that the file may send. The resulting
// desk is rechecked by decoding those lines from StartDesk. A level that is missing, or out of
// range like 5, sends step 22. " -36x" reads as -36, which is step 17. A band at +3 falls between
// steps and is dropped, while bypass is still sent. The first element for a channel or band claims
// it even without a level. A missing bypass attribute means not bypassed, "$SEE:1".
TEST_F(ConfigurationTest, GrammarSendsExactlyWhatItSets) {
  struct Case {
    const char* name;
    std::string text;
    Lines sent;  // before the closing "$SDF:3:37"
  };
  // For mute words, " yes" with a leading space leaves the strip unmuted while "YeS" mutes it.
  // Element names must match in case and carry no prefix.
  const std::vector<Case> cases = {
      {"other root", "<config><input index=\"1\" level=\"0\"/></config>", {}},
      {"index out of range", Doc("<input index=\"7\" level=\"0\"/><input index=\"0\"/>"), {}},
      {"index too large for an int", Doc("<input index=\"4294967297\" level=\"0\"/>"), {}},
      {"no index is input 1", Doc("<input level=\"-2\"/>"), {"$SVI:1:01", "$SEI:1:1"}},
      {"first channel wins",
       Doc("<input index=\"2\" level=\"-4\"/><input index=\"2\" level=\"0\" mute=\"yes\"/>"),
       {"$SVI:2:02", "$SEI:2:1"}},
      {"level not in the table",
       Doc("<input index=\"3\" level=\"-50\" mute=\"yes\"/>"),
       {"$SEI:3:0"}},
      {"level out of range keeps -72",
       Doc("<input index=\"3\" level=\"5\"/>"),
       {"$SVI:3:22", "$SEI:3:1"}},
      {"lenient level", Doc("<input index=\"1\" level=\" -36x\"/>"), {"$SVI:1:17", "$SEI:1:1"}},
      {"huge level ignored",
       Doc("<input index=\"1\" level=\"-4294967296\"/>"),
       {"$SVI:1:22", "$SEI:1:1"}},
      {"mute words",
       Doc("<output index=\"1\" level=\"0\" mute=\" yes\"/><output index=\"2\" mute=\"YeS\"/>"),
       {"$SVO:1:00", "$SEO:1:1", "$SVO:2:22", "$SEO:2:0"}},
      {"names compared as written",
       Doc("<Input index=\"1\" level=\"0\"/><x:input xmlns:x=\"urn:x\" index=\"1\" level=\"0\"/>"),
       {}},
      {"band labels",
       Doc("<eq bypass=\"no\"><eqBand value=\"2K\" level=\"2\"/><eqBand value=\"8k\" "
           "level=\"4\"/></eq>"),
       {"$SEE:1", "$SEQ:5:03"}},
      {"any element name, default band",
       Doc("<eq><band level=\"-2\"/></eq>"),
       {"$SEE:1", "$SEQ:1:06"}},
      {"odd band level",
       Doc("<eq bypass=\"yes\"><eqBand value=\"500\" level=\"3\"/></eq>"),
       {"$SEE:0"}},
      {"band without level still takes its band",
       Doc("<eq><eqBand value=\"1K\"/><eqBand value=\"1K\" level=\"10\"/></eq>"),
       {"$SEE:1"}},
      {"all bands rejected",
       Doc("<eq bypass=\"yes\"><eqBand value=\"2K\" level=\"2\"/></eq>"),
       {"$SEE:0"}},
      {"nested eq end closes the group",
       Doc("<eq><x value=\"500\" level=\"10\"><eq value=\"250\" level=\"2\"/></x>"
           "<eqBand value=\"4K\" level=\"10\"/></eq>"),
       {"$SEE:1", "$SEQ:1:04", "$SEQ:2:00"}},
      {"second eq skipped, channels after it read",
       Doc("<eq><eqBand value=\"250\" level=\"2\"/></eq><eq bypass=\"yes\"><eqBand value=\"500\" "
           "level=\"2\"/></eq>"
           "<input index=\"5\" level=\"0\"/>"),
       {"$SVI:5:00", "$SEI:5:1", "$SEE:1", "$SEQ:1:04"}},
      {"children of an accepted input",
       Doc("<input index=\"1\" level=\"0\"><output index=\"2\" level=\"0\"/></input>"),
       {"$SVI:1:00", "$SEI:1:1", "$SVO:2:00", "$SEO:2:1"}},
      {"children of a rejected input",
       Doc("<input index=\"9\"><output index=\"2\" level=\"0\"/></input>"),
       {}},
      {"text, comments, CDATA, instructions",
       Doc("<!-- <input index=\"1\"/> --><![CDATA[<input index=\"2\"/>]]><?pi x?>text<input "
           "index=\"4\" level=\"0\"/>"),
       {"$SVI:4:00", "$SEI:4:1"}},
      {"file order is not apply order",
       Doc("<eq bypass=\"yes\"><eqBand value=\"8K\" level=\"-10\"/></eq><output index=\"6\" "
           "level=\"-72\" mute=\"yes\"/>"
           "<input index=\"2\" level=\"-60\"/>"),
       {"$SVI:2:21", "$SEI:2:1", "$SVO:6:22", "$SEO:6:0", "$SEE:0", "$SEQ:5:10"}},
      {"end tags after the root closed",
       "<jxConfig><eq><jxConfig value=\"500\"><eq/></jxConfig></eq></jxConfig>",
       {"$SEE:1"}},
      {"internal entity and default attribute",
       "<!DOCTYPE jxConfig [<!ENTITY top \"0\"><!ATTLIST input mute CDATA \"yes\">]>" +
           Doc("<input index=\"6\" level=\"&top;\"/>"),
       {"$SVI:6:00", "$SEI:6:0"}},
      {"external entity in content skipped",
       "<!DOCTYPE jxConfig [<!ENTITY ext SYSTEM \"/etc/hostname\">]>" +
           Doc("&ext;<input index=\"1\" level=\"0\"/>"),
       {"$SVI:1:00", "$SEI:1:1"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const LoadRun run = LoadText(test.text);
    ASSERT_EQ(run.outcome, LoadOutcome::kLoaded);
    Lines expected = test.sent;
    expected.push_back("$SDF:3:37");
    EXPECT_EQ(run.sent, expected);
    // The expected lines include the closing "$SDF:3:37", which DeskAfter ignores.
    EXPECT_EQ(run.desk, DeskAfter(StartDesk(), expected));
  }
}

// Eleven entity levels, each with ten references to the level below, so &l10; would expand to ten
// billion copies of "lol". The reader must refuse it as improperly formed.
std::string BillionLaughs() {
  std::string text = "<!DOCTYPE jxConfig [<!ENTITY l0 \"lol\">";
  for (int level = 1; level <= 10; ++level) {
    text += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i)
      text += "&l" + std::to_string(level - 1) + ";";
    text += "\">";
  }
  return text + "]><jxConfig>&l10;</jxConfig>";
}

// Any text the parser rejects gives the improperly-formed message. A FIFO, a folder, a missing
// file and /dev/null each give the cannot-be-opened message.
TEST_F(ConfigurationTest, BadFilesFailWithTheirMessageAndApplyNothing) {
  const std::string improper = "Unable to load file. The file is improperly formed.";
  const std::string cannotOpen = "Unable to load file. The file cannot be opened.";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing end tag", "<jxConfig><input index=\"1\" level=\"0\"></jxConfig>", improper},
      {"empty file", "", improper},
      {"two roots", Doc("") + Doc(""), improper},
      {"undeclared entity", Doc("<input index=\"1\" level=\"&lv;\"/>"), improper},
      {"bad UTF-8", Doc("<input index=\"1\" level=\"0\" note=\"\xC3\x28\"/>"), improper},
      {"encoding iconv does not know",
       "<?xml version=\"1.0\" encoding=\"x-no-such-set\"?>" + Doc("<input index=\"1\"/>"),
       improper},
      {"multi-byte encoding", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + Doc(""), improper},
      {"external entity in an attribute",
       "<!DOCTYPE jxConfig [<!ENTITY ext SYSTEM \"/etc/hostname\">]>" +
           Doc("<input index=\"1\" level=\"&ext;\"/>"),
       improper},
      {"billion laughs", BillionLaughs(), improper},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const LoadRun run = LoadText(test.text);
    EXPECT_EQ(LoadFailureText(run.outcome), test.message);
  }

  const fs::path pipe = m_dir.Path() / "pipe.jxcx";
  // The FIFO has no writer, so a plain blocking open for reading on it would wait for one. The
  // expected message shows the reader refuses it instead.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const fs::path& path :
       {pipe, m_dir.Path(), m_dir.Path() / "missing.jxcx", fs::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(LoadFailureText(m_reader.ReadFile(path.string())), cannotOpen);
  }
}

// Reads `path` in a child process, so that a reader held up by the file fails the test at the
// deadline instead of holding up the test with it: the failure text, or why there is none.
std::string FailureTextWithinDeadline(const fs::path& path) {
  // The child passes the LoadOutcome out as its exit status, which keeps only the low 8 bits. It
  // leaves with _exit so that the test runner's exit handlers do not run in the child.
  const pid_t child = ::fork();
  if (child == 0) {
    ConfigurationReader reader;
    ::_exit(static_cast<int>(reader.ReadFile(path.string())));  // never back into the runner
  }
  if (child < 0) {
    return "no child process";
  }
  int status = 0;
  // WaitUntil polls waitpid without blocking. Past its deadline, the child is killed and then
  // reaped so that no zombie remains.
  if (!jxtest::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; })) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return "still reading after the deadline";
  }
  if (!WIFEXITED(status)) {
    return "ended by signal " + std::to_string(WTERMSIG(status));
  }
  // The exit status is turned back into a LoadOutcome to get its message.
  return LoadFailureText(static_cast<LoadOutcome>(WEXITSTATUS(status)));
}

std::string Repeated(const std::string& part, size_t count) {
  std::string text;
  // Reserving the final size first matters because cases build strings from millions of repeats.
  text.reserve(part.size() * count);
  for (size_t i = 0; i < count; ++i)
    text += part;
  return text;
}

// Root, then `depth - 1` elements each in the one before, then input 2 after they close.
std::string NestedDoc(size_t depth) {
  // depth counts the root, so NestedDoc(3) is the root with two nested <a> levels, and
  // NestedDoc(kMaxNesting) reaches exactly the bound.
  return Doc(Repeated("<a>", depth - 1) + Repeated("</a>", depth - 1) +
             "<input index=\"2\" level=\"0\"/>");
}

// Input 3, padded with a comment to exactly `size` bytes.
std::string PaddedDoc(size_t size) {
  const std::string head = "<jxConfig><input index=\"3\" level=\"0\"/><!--";
  const std::string tail = "--></jxConfig>";
  // size must be at least the head and tail lengths together, or the padding count wraps around.
  return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

// A file no desk comes near in size or nesting is refused as improperly formed, quickly and
// whatever its shape; up to the limits a file still loads.
TEST_F(ConfigurationTest, OversizedOrDeeplyNestedFilesAreRefusedQuickly) {
  constexpr size_t kLimit = ConfigurationReader::kMaxFileBytes;
  constexpr size_t kDepth = ConfigurationReader::kMaxNesting;
  struct Case {
    const char* name;
    std::string text;
  };
  // 32u << 20 is 33,554,432 bytes of attribute. The 140 000-deep file stays under the size limit,
  // so only the nesting bound can refuse it.
  const std::vector<Case> refused = {
      {"one 32 MB attribute",
       "<jxConfig><input index=\"1\" note=\"" + std::string(32u << 20, 'x') + "\"/></jxConfig>"},
      {"2 million nested elements", NestedDoc(2'000'000)},
      {"140 000 nested elements, within the size", NestedDoc(140'000)},
      {"one byte over the size", PaddedDoc(kLimit + 1)},
      {"one element deeper than the bound", NestedDoc(kDepth + 1)},
  };
  for (const Case& test : refused) {
    SCOPED_TRACE(test.name);
    const fs::path path = m_dir.Path() / "big.jxcx";
    jxtest::WriteFile(path, test.text);
    EXPECT_EQ(FailureTextWithinDeadline(path),
              "Unable to load file. The file is improperly formed.");
  }

  // At exactly the size and nesting limits a file still loads and sends its one channel.
  const LoadRun full = LoadText(PaddedDoc(kLimit));
  ASSERT_EQ(full.outcome, LoadOutcome::kLoaded);
  EXPECT_EQ(full.sent, (Lines{"$SVI:3:00", "$SEI:3:1", "$SDF:3:37"}));
  const LoadRun deep = LoadText(NestedDoc(kDepth));
  ASSERT_EQ(deep.outcome, LoadOutcome::kLoaded);
  EXPECT_EQ(deep.sent, (Lines{"$SVI:2:00", "$SEI:2:1", "$SDF:3:37"}));
  // A load refused half-way leaves nothing behind for the next one.
  ASSERT_EQ(LoadText(NestedDoc(kDepth + 1)).outcome, LoadOutcome::kImproperlyFormed);
  EXPECT_EQ(LoadText(Doc("<output index=\"1\" level=\"0\"/>")).sent,
            (Lines{"$SVO:1:00", "$SEO:1:1", "$SDF:3:37"}));
}

TEST_F(ConfigurationTest, DeclaredEncodingsAreRead) {
  // windows-1252 bytes outside ASCII go through iconv; ISO-8859-15 likewise.
  for (const char* encoding : {"windows-1252", "ISO-8859-15"}) {
    SCOPED_TRACE(encoding);
    // Bytes outside ASCII sit in both a comment and an attribute, so the load succeeds only if the
    // declared encoding is converted.
    const LoadRun run =
        LoadText(std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>" +
                 Doc("<!-- \xE9\xA4 --><input index=\"2\" level=\"0\" note=\"caf\xE9\"/>"));
    ASSERT_EQ(run.outcome, LoadOutcome::kLoaded);
    EXPECT_EQ(run.sent, (Lines{"$SVI:2:00", "$SEI:2:1", "$SDF:3:37"}));
  }
  // FF FE followed by each ASCII byte and a zero byte is UTF-16 little-endian with its byte order
  // mark.
  std::string utf16 = "\xFF\xFE";
  for (char c : Doc("<input index=\"3\" level=\"0\" mute=\"yes\"/>")) {
    utf16 += c;
    utf16 += '\0';
  }
  const LoadRun run = LoadText(utf16);
  ASSERT_EQ(run.outcome, LoadOutcome::kLoaded);
  EXPECT_EQ(run.sent, (Lines{"$SVI:3:00", "$SEI:3:0", "$SDF:3:37"}));
}

// After a load that staged input 1 and a band, the next file's lines carry only input 2. A load
// that failed after staging input 3 leaves nothing of it for the next load.
TEST_F(ConfigurationTest, EveryLoadStartsFromAnEmptyStagingArea) {
  ASSERT_EQ(LoadText(Doc("<input index=\"1\" level=\"0\"/><eq><eqBand level=\"2\"/></eq>")).outcome,
            LoadOutcome::kLoaded);
  EXPECT_EQ(LoadText(Doc("<input index=\"2\" level=\"0\"/>")).sent,
            (Lines{"$SVI:2:00", "$SEI:2:1", "$SDF:3:37"}));
  // A load that fails half-way leaves nothing behind for the next one.
  EXPECT_EQ(LoadText("<jxConfig><input index=\"3\" level=\"0\"/><eq>").outcome,
            LoadOutcome::kImproperlyFormed);
  EXPECT_EQ(LoadText(Doc("<output index=\"1\" level=\"0\"/>")).sent,
            (Lines{"$SVO:1:00", "$SEO:1:1", "$SDF:3:37"}));
}

}  // namespace
}  // namespace korvane
