// The console's start-up on the wire, the desk taking the amplifier's state, the status and
// model layout, lines from an earlier connection and the batching of refreshes and drains.
#include <QAccessible>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include "bus_server.h"
#include "scripted_amplifier.h"
#include "wait_until.h"

#include "console_fixture.h"
#include "console_ids.h"
#include "desk_tables.h"

namespace consoletest {

using namespace jx::desk;

namespace {

using jx::desk::kStrips;
namespace ids = korvane::ids;

TEST_F(ConsoleTest, StartUpConnectsQueriesTheIdentityAndTakesTheAmplifiersState) {
  Plug();
  StartConsole();

  // The scan's probe and model, the identity items, then the state, and nothing else.
  const std::vector<std::string> expected = {"$QDI:1\r\n", "$QDI:4\r\n", "$QDI:1\r\n", "$QDI:2\r\n",
                                             "$QDI:3\r\n", "$QDI:4\r\n", "$QDI:5\r\n", "$QDI:6\r\n",
                                             "$QDI:7\r\n", "$LPS:0\r\n"};
  ASSERT_TRUE(PumpUntil([&] { return Wire().size() >= expected.size(); }));
  PumpAWhile();
  EXPECT_EQ(Wire(), expected);

  const jxsim::AmplifierSettings state = m_simulator->Status("amp1")->current;
  ASSERT_TRUE(PumpUntil([&] { return View().InputFader(0)->value() == state.inputLevel[0]; }));
  PumpAWhile();
  for (int strip = 0; strip < kStrips; ++strip) {
    SCOPED_TRACE(strip);
    EXPECT_EQ(View().InputFader(strip)->value(), state.inputLevel[strip]);
    EXPECT_EQ(View().OutputFader(strip)->value(), state.outputLevel[strip]);
    EXPECT_EQ(View().InputLevelText(strip)->text().toStdString(),
              jx::desk::LevelText(state.inputLevel[strip]));
    EXPECT_EQ(View().InputMute(strip)->isChecked(), !state.inputEnabled[strip]);
    EXPECT_EQ(View().OutputMute(strip)->isChecked(), !state.outputEnabled[strip]);
  }
  for (int band = 0; band < jx::desk::kBands; ++band) {
    EXPECT_EQ(View().BandFader(band)->value(), state.band[band]);
  }
  EXPECT_EQ(View().Bypass()->isChecked(), !state.toneEnabled);
  EXPECT_EQ(View().Text(ids::kFirmwareValue)->text(), "2024.06.11.0900");
  EXPECT_EQ(View().Text(ids::kRevisionValue)->text(), "C");
  EXPECT_TRUE(View().Text(ids::kLastReceived)->text().endsWith("[CR][LF]"));
  // "$LPS:0" is answered by current values, not by its echo: the last answered command is
  // the last identity query.
  EXPECT_EQ(View().Text(ids::kLastSent)->text().toStdString(), "$QDI:7[CR][LF]");
  // Taking the amplifier's state echoed nothing back.
  EXPECT_EQ(Wire().size(), expected.size());
}

TEST_F(ConsoleTest, StatusAndLayoutFollowTheModelAndSurviveADisconnect) {
  Plug("amp1", "KT260");
  StartConsole();
  EXPECT_FALSE(View().OutputGroup(1)->isVisibleTo(m_console.get()));
  EXPECT_TRUE(View().InputGroup(5)->isVisibleTo(m_console.get()));
  EXPECT_EQ(View().OutputGroup(0)->title(), "Speaker A && B");  // shown as "Speaker A & B"
  EXPECT_EQ(View().InputGroup(0)->title(), "WBN700 Input");
  const QColor connected = View().Text(ids::kStatus)->palette().color(QPalette::WindowText);
  EXPECT_EQ(connected, m_console->palette().color(QPalette::WindowText));

  m_link.ClosePort();
  ASSERT_TRUE(PumpUntil([&] { return Status() == "No Device Connected"; }));
  EXPECT_EQ(View().OutputGroup(0)->title(), "Speaker A && B");
  EXPECT_TRUE(View().OutputGroup(1)->isVisibleTo(m_console.get()));
  EXPECT_EQ(View().InputGroup(0)->title(), "Input 1");
  EXPECT_FALSE(View().Text(ids::kFirmwareValue)->isVisibleTo(m_console.get()));
  EXPECT_EQ(View().Text(ids::kStatus)->palette().color(QPalette::WindowText),
            korvane::ConsoleReplies::DisconnectedColour(m_console->palette()));

  // Edits while disconnected change the desk only.
  ClearWire();
  View().InputFader(2)->SetByOperator(3);
  View().InputMute(2)->click();
  View().Reset()->click();
  PumpAWhile();
  EXPECT_TRUE(Wire().empty());
  EXPECT_EQ(View().InputLevelText(2)->text(), "-6");
}

// Device texts are UTF-8 when they are valid UTF-8, else Latin-1, in the status area and in
// the hidden diagnostics alike; never a replacement character.
struct DeviceTextCase {
  const char* label;
  const char* revision;
};

class DeviceTextTest : public ConsoleTest, public ::testing::WithParamInterface<DeviceTextCase> {};

TEST_P(DeviceTextTest, ReadsAsUtf8WhenItIsElseAsLatin1) {
  jxsim::AmplifierOptions options;
  options.hardwareRevision = GetParam().revision;
  Plug(options);
  StartConsole();
  ASSERT_TRUE(PumpUntil([&] {
    return View().Text(ids::kRevisionValue)->text() == QStringLiteral("C\u00e9");
  })) << View().Text(ids::kRevisionValue)->text().toStdString();
  m_link.SendCommand(jx::CommandCode::QDI, '3');
  ASSERT_TRUE(PumpUntil([&] {
    return View().Text(ids::kLastReceived)->text() == QStringLiteral("$QDI:3:C\u00e9[CR][LF]");
  })) << View().Text(ids::kLastReceived)->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceTextTest,
                         ::testing::Values(DeviceTextCase{"Utf8", "C\xc3\xa9"},
                                           DeviceTextCase{"Latin1", "C\xe9"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConsoleTest, ModelsWithoutTheNetworkInputHideIt) {
  Plug("amp1", "RV120");
  StartConsole("RV120 Device Connected");
  EXPECT_FALSE(View().InputGroup(5)->isVisibleTo(m_console.get()));
  EXPECT_FALSE(View().InputFader(5)->isEnabled());
  EXPECT_TRUE(View().OutputGroup(1)->isVisibleTo(m_console.get()));
  EXPECT_FALSE(View().OutputGroup(5)->isVisibleTo(m_console.get()));
  EXPECT_EQ(View().OutputGroup(0)->title(), "Speaker A");
}

TEST_F(ConsoleTest, ABurstOfRefreshRequestsGivesOneRefresh) {
  Plug();
  StartConsole();
  PumpAWhile();
  int refreshes = 0;
  struct Counter : QObject {
    int* count;
    explicit Counter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
      *count += event->type() == ids::kRefreshStatusEvent;
      return false;
    }
  } counter(&refreshes);
  m_console->installEventFilter(&counter);
  for (int i = 0; i < 20; ++i) {
    m_console->Replies().RequestStatusRefresh();
  }
  PumpAWhile();
  m_console->removeEventFilter(&counter);
  EXPECT_EQ(refreshes, 1);
}

TEST_F(ConsoleTest, LinesFromAnEarlierConnectionOnlyReachTheDiagnostics) {
  Plug("amp1", "KT260");
  Plug("amp2", "KT235");
  StartConsole();
  PumpAWhile();
  // Lines of amp1 wait unread while the console connects to amp2.
  m_link.SendCommand(jx::CommandCode::QDI, '4');
  ASSERT_GT(m_link.QueuedLines(), 0u);
  ASSERT_EQ(m_link.PortCount(), 2);
  m_console->Replies().ConnectPort(1);
  ASSERT_TRUE(PumpUntil([&] { return Status() == "KT235 Device Connected"; }));
  PumpAWhile();
  EXPECT_EQ(Status(), "KT235 Device Connected");
  EXPECT_EQ(m_link.Port(1)->identity.modelName, "KT235");
}

TEST_F(ConsoleTest, AFloodingAmplifierCannotFreezeTheWindow) {
  // A device that answers the probe and then sends a new current-value line each time the
  // console has applied the one before: the received lines never run out.
  jxsim::BusServer server(m_bus.Path());
  auto flood = jxtest::ScriptedAmplifier::Attach(server, "flood", {},
                                                 jxtest::ScriptedAmplifier::AnswerProbe());
  ASSERT_NE(flood, nullptr);
  // It names no model and no firmware: the family name, and the update warning.
  StartConsole("JX740 Device Connected\nFIRMWARE UPDATE NEEDED");
  PumpAWhile();

  constexpr int kMaxLines = 2000;
  int sent = 0;
  QObject::connect(View().InputFader(0), &QSlider::valueChanged, m_console.get(), [&](int value) {
    if (sent >= kMaxLines) {
      return;
    }
    ++sent;
    flood->Send(value == 3 ? "$CVI:1:04\r\n" : "$CVI:1:03\r\n");
    jxtest::WaitUntil([&] { return m_link.QueuedLines() > 0; });
  });
  // A timer set as the flood begins fires while it goes on, not once it has stopped.
  int sentWhenFired = -1;
  QTimer::singleShot(1, m_console.get(), [&] { sentWhenFired = sent; });
  View().SetInputLevel(0, 10);
  flood->Send("$CVI:1:03\r\n");
  ASSERT_TRUE(PumpUntil([&] { return sentWhenFired >= 0; }));
  EXPECT_LT(sentWhenFired, kMaxLines);
}

TEST_F(ConsoleTest, EveryControlSaysWhatItIsAndFadersReadAndTakeTheirValue) {
  Plug();
  StartConsole();
  PumpAWhile();
  for (QWidget* control : View().All()) {
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(access, nullptr);
    if (qobject_cast<QLabel*>(control) != nullptr) {
      // A text is read as its own text; a role word goes in the description.
      EXPECT_TRUE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
      continue;
    }
    EXPECT_FALSE(access->text(QAccessible::Name).isEmpty()) << control->objectName().toStdString();
  }
  EXPECT_EQ(View().Text(ids::kStatus)->accessibleDescription(), "Connection status");

  struct Case {
    QWidget* control;
    const char* name;
    int position;
    const char* value;
    const char* sent;
  } cases[] = {
      {View().InputFader(2), "Input 3 level", 10, "-20 dB", "$SVI:3:10\r\n"},
      {View().OutputFader(0), "Output 1 level", 22, "-72 dB", "$SVO:1:22\r\n"},
      {View().BandFader(0), "250 Hz band", 3, "4 dB boost", "$SEQ:1:03\r\n"},
      {View().BandFader(4), "8 kHz band", 5, "0 dB, flat", "$SEQ:5:05\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(c.control);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::Slider);
    EXPECT_EQ(access->text(QAccessible::Name), c.name);
    ASSERT_NE(access->valueInterface(), nullptr);
    ClearWire();
    // A screen reader's or automation tool's setting is the operator's move.
    access->valueInterface()->setCurrentValue(c.position);
    EXPECT_EQ(access->text(QAccessible::Value), c.value);
    EXPECT_EQ(access->text(QAccessible::Description), c.value);
    EXPECT_EQ(Wire(), std::vector<std::string>{c.sent});
  }
  EXPECT_EQ(View().InputLevelText(2)->text(), "-20");
  for (const char* name : {"Input 3 mute", "Bypass", "Reset"}) {
    bool found = false;
    for (QWidget* control : View().All()) {
      found = found || control->accessibleName() == name;
    }
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
}  // namespace consoletest
