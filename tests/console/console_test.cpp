// The console's start-up on the wire, the desk taking the amplifier's state, the status and
// model layout, lines from an earlier connection and the batching of refreshes and drains.
#include <QCoreApplication>

#include "console_fixture.h"
#include "console_ids.h"
#include "desk_tables.h"

namespace consoletest {
namespace {

using korvane::kStrips;
namespace ids = korvane::ids;

// Every transfer from plugging to a settled desk is compared, so an extra or repeated query fails:
// the scan's two lines, seven identity queries in order, then one state request.
TEST_F(ConsoleTest, StartUpConnectsQueriesTheIdentityAndTakesTheAmplifiersState) {
  Plug();
  StartConsole();

  // The scan's probe and model, the identity items, then the state, and nothing else.
  const std::vector<std::string> expected = {"$QDI:1\r\n", "$QDI:4\r\n", "$QDI:1\r\n", "$QDI:2\r\n",
                                             "$QDI:3\r\n", "$QDI:4\r\n", "$QDI:5\r\n", "$QDI:6\r\n",
                                             "$QDI:7\r\n", "$LPS:0\r\n"};
  // The pause after the count is reached lets any unexpected later transfer arrive before the
  // exact comparison.
  ASSERT_TRUE(PumpUntil([&] { return Wire().size() >= expected.size(); }));
  PumpAWhile();
  EXPECT_EQ(Wire(), expected);

  const jxsim::AmplifierSettings state = m_simulator->Status("amp1")->current;
  // The desk shows the simulator's raw positions. The first input fader matching shows the state
  // has been taken, and the rest are checked once it has.
  ASSERT_TRUE(PumpUntil([&] { return View().InputFader(0)->value() == state.inputLevel[0]; }));
  PumpAWhile();
  for (int strip = 0; strip < kStrips; ++strip) {
    SCOPED_TRACE(strip);
    EXPECT_EQ(View().InputFader(strip)->value(), state.inputLevel[strip]);
    EXPECT_EQ(View().OutputFader(strip)->value(), state.outputLevel[strip]);
    EXPECT_EQ(View().InputLevelText(strip)->text().toStdString(),
              korvane::LevelText(state.inputLevel[strip]));
    // Mute boxes are ticked where the amplifier's enable flags are off, and Bypass is ticked where
    // tone is off.
    EXPECT_EQ(View().InputMute(strip)->isChecked(), !state.inputEnabled[strip]);
    EXPECT_EQ(View().OutputMute(strip)->isChecked(), !state.outputEnabled[strip]);
  }
  for (int band = 0; band < korvane::kBands; ++band) {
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
  // On a KT260, output strip 2 is hidden and input strip 6 is shown.
  EXPECT_FALSE(View().OutputGroup(1)->isVisibleTo(m_console.get()));
  EXPECT_TRUE(View().InputGroup(5)->isVisibleTo(m_console.get()));
  EXPECT_EQ(View().OutputGroup(0)->title(), "Speaker A && B");  // shown as "Speaker A & B"
  EXPECT_EQ(View().InputGroup(0)->title(), "WBN700 Input");
  const QColor connected = View().Text(ids::kStatus)->palette().color(QPalette::WindowText);
  EXPECT_EQ(connected, m_console->palette().color(QPalette::WindowText));

  // After the port closes under the console, the model's titles give way to generic ones except
  // output 1's. Output 2 reappears, firmware is hidden and the status takes the disconnected
  // colour.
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
  // The level text still reading -6 after Reset shows that Reset leaves input levels alone.
  View().InputFader(2)->SetByOperator(3);
  View().InputMute(2)->click();
  View().Reset()->click();
  PumpAWhile();
  EXPECT_TRUE(Wire().empty());
  EXPECT_EQ(View().InputLevelText(2)->text(), "-6");
}

// An RV120 also disables the hidden input 6 fader and titles output 1 plain "Speaker A".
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
  // Counts refresh events reaching the console. Returning false lets each event still be
  // delivered, and the bool adds as 0 or 1.
  struct Counter : QObject {
    int* count;
    explicit Counter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
      *count += event->type() == ids::kRefreshStatusEvent;
      return false;
    }
  } counter(&refreshes);
  m_console->installEventFilter(&counter);
  // Twenty requests made before any event is handled must merge into a single posted refresh.
  for (int i = 0; i < 20; ++i) {
    m_console->Replies().RequestStatusRefresh();
  }
  PumpAWhile();
  m_console->removeEventFilter(&counter);
  EXPECT_EQ(refreshes, 1);
}

// amp1's answer stays queued on the link while the console moves to port 1. Both the status and
// port 1's model name must still say KT235 afterwards.
TEST_F(ConsoleTest, LinesFromAnEarlierConnectionOnlyReachTheDiagnostics) {
  Plug("amp1", "KT260");
  Plug("amp2", "KT235");
  StartConsole();
  PumpAWhile();
  // Lines of amp1 wait unread while the console connects to amp2.
  m_link.SendCommand(jx::CommandCode::QDI, '4');
  // A queued line proves a stale answer exists, and two ports prove that index 1 can be connected.
  ASSERT_GT(m_link.QueuedLines(), 0u);
  ASSERT_EQ(m_link.PortCount(), 2);
  m_console->Replies().ConnectPort(1);
  ASSERT_TRUE(PumpUntil([&] { return Status() == "KT235 Device Connected"; }));
  // Status is read again after a pause, so a stale line handled late would still be caught.
  PumpAWhile();
  EXPECT_EQ(Status(), "KT235 Device Connected");
  EXPECT_EQ(korvane::Text(m_link.Port(1)->modelName), "KT235");
}

}  // namespace
}  // namespace consoletest
