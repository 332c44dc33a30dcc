// jx740-ctl against virtual amplifiers: each command with and without a console holding the
// amplifier, the names of each model, refusals and exit statuses, amplifiers that do not
// confirm, one held by another program, and one file to many amplifiers at once.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <cstdio>

#include "configuration_writer.h"
#include "ctl_fixture.h"
#include "device_holder.h"
#include "file_bytes.h"
#include "oversized_configurations.h"

namespace ctltest {

using namespace jx::desk;

namespace {

using jx::desk::DeskState;

// Text that is not a JSON object gives an empty object, so field checks fail rather than crash.
QJsonObject Json(const std::string& text) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Counts newline characters: "jx740-ctl: x\n" is 1, and a final line without '\n' is not counted.
int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The lines the console's Open sends for `desk` when the file names every control.
std::vector<std::string> LoadLines(const DeskState& desk) {
  std::vector<std::string> lines;
  // The longest line, such as "$SVO:6:22\r\n", fits easily in 32 bytes.
  char line[32];
  // Builds inputs first, then outputs, each strip as level then enable; then bypass, five bands
  // and a closing line. That is 12*2+1+5+1 = 31 lines. Position 6 on input 3 gives
  // "$SVI:3:06\r\n".
  for (const char* kind : {"I", "O"}) {
    const auto& strips = kind[0] == 'I' ? desk.inputs : desk.outputs;
    for (int strip = 0; strip < 6; ++strip) {
      std::snprintf(line, sizeof line, "$SV%s:%d:%02d\r\n", kind, strip + 1,
                    strips[strip].position);
      lines.push_back(line);
      std::snprintf(line, sizeof line, "$SE%s:%d:%c\r\n", kind, strip + 1,
                    strips[strip].muted ? '0' : '1');
      lines.push_back(line);
    }
  }
  lines.push_back(desk.bypass ? "$SEE:0\r\n" : "$SEE:1\r\n");
  for (int band = 0; band < 5; ++band) {
    std::snprintf(line, sizeof line, "$SEQ:%d:%02d\r\n", band + 1, desk.bands[band]);
    lines.push_back(line);
  }
  lines.push_back("$SDF:3:37\r\n");
  return lines;
}

// A new virtual amplifier's desk: every strip at -20 dB, nothing muted, tone on and flat.
DeskState PowerOnDesk() {
  // Only the strips are set; bypass and bands keep DeskState's own defaults.
  DeskState desk;
  for (auto* strips : {&desk.inputs, &desk.outputs}) {
    for (jx::desk::StripState& strip : *strips) {
      strip = {10, false};
    }
  }
  return desk;
}

class EveryCommand : public CtlTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EveryCommand, SetGetSaveDiffAndLoadAgreeWithTheAmplifier) {
  // true runs every command while the console holds the amplifier, and false lets the program open
  // it alone.
  const bool console = GetParam();
  Plug("amp1", "KT260");
  if (console) {
    StartConsole();
  }
  struct Step {
    QStringList args;
    std::string out;
  };
  // Strips can be named by number or by a name matched regardless of case. A toggle on an unmuted
  // input turns it on.
  const std::vector<Step> steps = {
      {{"set", "input", "3", "level", "-12"}, "input 3 (Input 3 (TRS)) level -12 dB\n"},
      {{"set", "input", "Input 2 (TRS)", "mute", "toggle"}, "input 2 (Input 2 (TRS)) mute on\n"},
      {{"set", "--device", "amp1", "output", "speaker a & b", "mute", "on"},
       "output 1 (Speaker A & B) mute on\n"},
      {{"set", "band", "250", "+4"}, "band 250 +4 dB\n"},
      {{"set", "bypass", "on"}, "bypass on\n"},
  };
  for (const Step& step : steps) {
    const CtlRun run = Ctl(step.args);
    EXPECT_EQ(run.status, 0) << step.args.join(' ').toStdString() << ": " << run.err;
    EXPECT_EQ(run.out, step.out);
  }
  // As this test pairs them, -12 dB is input position 6 and band 250 at +4 dB is bands[0] = 3.
  DeskState expected = PowerOnDesk();
  expected.inputs[2].position = 6;
  expected.inputs[1].muted = true;
  expected.outputs[0].muted = true;
  expected.bands[0] = 3;
  expected.bypass = true;
  EXPECT_EQ(DeskOf(Current()), expected);
  // With a console, its own desk and widgets must follow changes made by the program.
  if (console) {
    EXPECT_EQ(m_console->CurrentDesk(), expected);
    EXPECT_TRUE(View().InputMute(1)->isChecked());
    EXPECT_EQ(View().InputLevelText(2)->text(), QStringLiteral("-12"));
  }

  // JSON reports decibels, not positions: levelDb -12 and db 4 for the values above.
  CtlRun run = Ctl({"get", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const QJsonObject state = Json(run.out);
  EXPECT_EQ(state["link"].toString(), QStringLiteral("amp1"));
  EXPECT_EQ(state["inputs"][2]["levelDb"].toInt(), -12);
  EXPECT_TRUE(state["inputs"][1]["muted"].toBool());
  EXPECT_TRUE(state["outputs"][0]["muted"].toBool());
  EXPECT_TRUE(state["bypass"].toBool());
  EXPECT_EQ(state["bands"][0]["db"].toInt(), 4);
  run = Ctl({"get"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("input   3  Input 3 (TRS)          -12 dB off"), std::string::npos)
      << run.out;

  // The saved file must be exactly what ConfigurationText makes of the expected desk.
  const QString file = Path("a.jxcx");
  run = Ctl({"save", file});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(jxtest::ReadFile(file.toStdString()), jx::desk::ConfigurationText(expected));
  // diff is silent with status 0 when equal. After the tone reset it gives status 1 and one line
  // per difference.
  run = Ctl({"diff", file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");

  run = Ctl({"set", "tone", "reset"});
  EXPECT_EQ(run.status, 0) << run.err;
  run = Ctl({"diff", file, "--device", "amp1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "band 250: amplifier 0 dB, file +4 dB\n");

  // Clearing first leaves only the load's transfers. Keeping lines starting "$S" drops queries,
  // and the rest must match LoadLines exactly and in order.
  ClearWire();
  run = Ctl({"load", file});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> sets;
  for (const std::string& line : Wire("amp1")) {
    if (line.rfind("$S", 0) == 0) {
      sets.push_back(line);
    }
  }
  EXPECT_EQ(sets, LoadLines(expected));
  EXPECT_EQ(DeskOf(Current()), expected);
  if (console) {
    EXPECT_EQ(m_console->CurrentDesk(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, EveryCommand, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithConsole" : "Alone"; });

struct ModelCase {
  const char* model;
  const char* input6;
  bool input6Shown;
  const char* output1;
  bool output2Shown;
};

class ModelNames : public CtlTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelNames, GetNamesTheStripsAsTheConsoleShowsThem) {
  const ModelCase& c = GetParam();
  Plug("amp1", c.model);
  const CtlRun run = Ctl({"get", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const QJsonObject state = Json(run.out);
  // An empty model is reported as "JX740".
  EXPECT_EQ(state["model"].toString().toStdString(), *c.model ? c.model : "JX740");
  EXPECT_EQ(state["inputs"][0]["name"].toString(), QStringLiteral("WBN700 Input"));
  EXPECT_EQ(state["inputs"][5]["name"].toString().toStdString(), c.input6);
  EXPECT_EQ(state["inputs"][5]["shown"].toBool(), c.input6Shown);
  EXPECT_EQ(state["outputs"][0]["name"].toString().toStdString(), c.output1);
  EXPECT_EQ(state["outputs"][1]["shown"].toBool(), c.output2Shown);
  // Output 6 is hidden on every model here, and output 3 is still at the power-on -20 dB.
  EXPECT_FALSE(state["outputs"][5]["shown"].toBool());
  EXPECT_EQ(state["outputs"][2]["levelDb"].toInt(), -20);
  EXPECT_EQ(state["bands"].toArray().size(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelNames,
    ::testing::Values(ModelCase{"KT260", "Input 6 (Network)", true, "Speaker A & B", false},
                      ModelCase{"KT235", "Input 6 (Network)", true, "Speaker A", true},
                      ModelCase{"KT210", "Input 6", false, "Speaker A", true},
                      ModelCase{"RV120", "Input 6", false, "Speaker A", true},
                      ModelCase{"", "Input 6", false, "Speaker A", true}),
    [](const auto& info) { return std::string(*info.param.model ? info.param.model : "NoModel"); });

struct ExitCase {
  QStringList args;
  int status;
  const char* err;  // a part of the one error line; empty: no error
};

class ExitStatus : public CtlTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitStatus, OneLineOnStandardError) {
  const ExitCase& c = GetParam();
  const CtlRun run = Ctl(c.args);
  EXPECT_EQ(run.status, c.status) << run.err;
  // An empty fragment means the run must write nothing to standard error.
  if (*c.err) {
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // rfind at position 0 tests that the line starts with the program's prefix.
    EXPECT_EQ(run.err.rfind("jx740-ctl: ", 0), 0u);
  } else {
    EXPECT_EQ(run.err, "");
  }
}

// Nothing is plugged in. Usage errors exit 2, finding no amplifier exits 3, and a failed load
// exits 1. "-34" is refused with a message naming -32 dB and -36 dB.
INSTANTIATE_TEST_SUITE_P(
    NoAmplifier, ExitStatus,
    ::testing::Values(ExitCase{{"--version"}, 0, ""}, ExitCase{{"--help"}, 0, ""},
                      ExitCase{{}, 2, "no command"}, ExitCase{{"frobnicate"}, 2, "unknown command"},
                      ExitCase{{"get", "--all"}, 2, "--all is not an option of get"},
                      ExitCase{{"get", "--bogus"}, 2, "unknown option --bogus"},
                      ExitCase{
                          {"list", "--device", "amp1"}, 2, "--device is not an option of list"},
                      ExitCase{{"set", "input", "3", "level", "-34"}, 2, "-32 dB and -36 dB"},
                      ExitCase{{"set"}, 2, "set needs a control"},
                      ExitCase{{"save"}, 2, "save needs one FILE"},
                      ExitCase{{"get"}, 3, "no amplifier found"},
                      ExitCase{{"get", "--device", "amp9"}, 3, "no amplifier amp9 found"},
                      ExitCase{{"list"}, 3, "no amplifier found"},
                      ExitCase{{"load", "/nonexistent/a.jxcx"}, 1, "Unable to load file"}));

struct FaultCase {
  const char* code;  // the amplifier stops answering lines with this code
  QStringList args;
};

class Unconfirmed : public CtlTest, public ::testing::WithParamInterface<FaultCase> {};

// The amplifier ignores lines with one code. The command must fail with status 1, one error line
// and nothing on standard output, and the amplifier must still have its power-on desk.
TEST_P(Unconfirmed, ACommandTheAmplifierDoesNotConfirmFails) {
  Plug("amp1", "KT260");
  jxsim::AmplifierFault fault;
  fault.kind = jxsim::AmplifierFault::Kind::StopAnsweringCode;
  fault.code = GetParam().code;
  ASSERT_TRUE(m_simulator->SetFault("amp1", fault));
  const CtlRun run = Ctl(GetParam().args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err), 1) << run.err;
  EXPECT_NE(run.err.find("did not confirm"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(DeskOf(Current()), PowerOnDesk());
}

INSTANTIATE_TEST_SUITE_P(Faults, Unconfirmed,
                         ::testing::Values(FaultCase{"SEI", {"set", "input", "3", "mute", "on"}},
                                           FaultCase{"SVO", {"set", "output", "2", "level", "0"}},
                                           FaultCase{"SEE", {"set", "bypass", "toggle"}}));

TEST_F(CtlTest, AnAmplifierAnotherProgramHoldsIsNamedInOneLine) {
  Plug("amp1", "KT235");
  // The holder keeps amp1 open; OpenStatus 0 confirms it did open, otherwise the checks below
  // prove nothing.
  jxtest::DeviceHolder holder("amp1");
  ASSERT_EQ(holder.OpenStatus(), 0);
  for (const QStringList& args : {QStringList{"get"}, QStringList{"get", "--device", "amp1"},
                                  QStringList{"set", "bypass", "on"}}) {
    const CtlRun run = Ctl(args);
    EXPECT_EQ(run.status, 1) << args.join(' ').toStdString();
    EXPECT_EQ(run.err,
              "jx740-ctl: amplifier amp1 is held by another program (an update under "
              "way?)\n");
  }
  // list still succeeds and reports the same reason under heldBy instead of failing.
  const CtlRun list = Ctl({"list", "--json"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(Json(list.out)["amplifiers"][0]["heldBy"].toString(),
            QStringLiteral("amplifier amp1 is held by another program (an update under way?)"));

  // One that waits in its bootloader is in the middle of an update.
  jxsim::AmplifierOptions updating;
  updating.name = "amp2";
  // An amplifier started in its bootloader is refused with its own message.
  updating.startInBootloader = true;
  Plug(updating);
  const CtlRun run = Ctl({"set", "--device", "amp2", "bypass", "on"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "jx740-ctl: amplifier amp2 runs its bootloader: an update is under way\n");
}

// A file far larger or deeper than any desk is refused with the reader's message before the
// amplifier is opened; the run's deadline catches a reader held up by the file.
TEST_F(CtlTest, AnOversizedOrDeeplyNestedFileIsRefusedAndNothingIsSent) {
  Plug("amp1", "KT260");
  // Each file is tried with both load and diff. An empty wire shows the refusal came before the
  // amplifier was opened.
  for (const auto& [name, text] : jxtest::OversizedConfigurations()) {
    const QString file = Path(name.c_str());
    jxtest::WriteFile(file.toStdString(), text);
    for (const char* command : {"load", "diff"}) {
      SCOPED_TRACE(std::string(command) + " " + name);
      ClearWire();
      const CtlRun run = Ctl({command, file, "--device", "amp1"});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "jx740-ctl: " + file.toStdString() +
                             ": Unable to load file. The file is improperly formed.\n");
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(Wire().empty());
    }
  }
  EXPECT_EQ(DeskOf(Current()), PowerOnDesk());
}

// The diagnostic lines are off unless the logging rules turn them on; then the program's layer
// and the bridge library's both say what they did.
TEST_F(CtlTest, DiagnosticLinesOnlyWhenTheLoggingRulesAskForThem) {
  Plug("amp1", "KT260");
  // Without logging rules, a successful get writes nothing to standard error.
  EXPECT_EQ(Ctl({"get"}).err, "");
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // This rule turns on debug lines for every jx740 category, so both the bridge's and the
  // program's own lines appear.
  environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("jx740.*.debug=true"));
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(JX_CTL), {QStringLiteral("get")});
  ASSERT_TRUE(process.waitForStarted(10000));
  const CtlRun run = Finish(process);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("jx740.bridge: open amp1"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("jx740.ctl: opened amp1 itself"), std::string::npos) << run.err;
}

TEST_F(CtlTest, LoadAllSetsEveryAmplifierAndReportsTheOneThatLeft) {
  for (const char* name : {"amp1", "amp2", "amp3", "amp4"}) {
    Plug(name, "KT260");
  }
  // The file's desk differs from power-on on strips and bands, so every amplifier that loads it
  // changes.
  DeskState wanted = PowerOnDesk();
  wanted.inputs[0] = {0, true};
  wanted.outputs[4] = {22, false};
  wanted.bands = {0, 2, 5, 8, 10};
  const QString file = Path("venue.jxcx");
  jxtest::WriteFile(file.toStdString(), jx::desk::ConfigurationText(wanted));

  std::unique_ptr<QProcess> load = Start({"load", file, "--all"});
  // amp3 leaves half-way through its 31 commands.
  const int before = m_simulator->TransfersReceived("amp3");
  ASSERT_TRUE(consoletest::PumpUntil(
      [&] { return m_simulator->TransfersReceived("amp3") >= before + 15; }));
  ASSERT_TRUE(m_simulator->Unplug("amp3"));
  const CtlRun run = Finish(*load);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err), 1) << run.err;
  EXPECT_NE(run.err.find("amp3"), std::string::npos) << run.err;
  // The three that stayed are each reported loaded, and diff confirms their desks match the file.
  EXPECT_EQ(run.out, "amp1: loaded\namp2: loaded\namp4: loaded\n");
  for (const char* name : {"amp1", "amp2", "amp4"}) {
    EXPECT_EQ(DeskOf(Current(name)), wanted) << name;
    const CtlRun diff = Ctl({"diff", file, "--device", name});
    EXPECT_EQ(diff.status, 0) << name << ": " << diff.out << diff.err;
  }
}

}  // namespace
}  // namespace ctltest
