// What the operator's moves send: every level and band position, each kind of fader step, mutes,
// Bypass, Reset, and the keys that close the window.
#include <QTest>
#include <QWheelEvent>
#include <cstdio>

#include "console_fixture.h"
#include "console_ids.h"
#include "desk_tables.h"

namespace consoletest {
namespace {

// Builds the exact line the console is expected to write, with the position padded to two digits:
// Line("SVI", 3, 5) gives "$SVI:3:05\r\n". Tests pass zero-based strip indices to View() but
// one-based channels here, so InputFader(2) is checked against channel 3.
std::string Line(const char* code, int channel, int position) {
  char text[32];
  std::snprintf(text, sizeof text, "$%s:%d:%02d\r\n", code, channel, position);
  return text;
}

class ControlsTest : public ConsoleTest {
 protected:
  // Waits for the start-up traffic to finish and then clears it, so each test compares only the
  // lines its own moves produce.
  void SetUp() override {
    Plug();
    StartConsole();
    PumpAWhile();
    ClearWire();
  }
};

TEST_F(ControlsTest, EveryLevelAndBandPositionShowsItsTextAndSendsItself) {
  for (int position = 0; position < jx::desk::kLevelPositions; ++position) {
    SCOPED_TRACE(position);
    View().InputFader(2)->SetByOperator(position);
    View().OutputFader(4)->SetByOperator(position);
    EXPECT_EQ(View().InputLevelText(2)->text().toStdString(),
              std::to_string(jx::desk::kLevelTable[static_cast<std::size_t>(position)]));
    EXPECT_EQ(View().OutputLevelText(4)->text(), View().InputLevelText(2)->text());
    const std::vector<std::string> wire = Wire();
    ASSERT_GE(wire.size(), 2u);
    // The input fader is moved before the output fader, so its line is second to last; outputs use
    // the "SVO" code and are one-based, so OutputFader(4) sends channel 5.
    EXPECT_EQ(wire[wire.size() - 2], Line("SVI", 3, position));
    EXPECT_EQ(wire.back(), Line("SVO", 5, position));
  }
  // After the loop the fader rests on its last position, the bottom of the table, which is shown
  // as "-72".
  EXPECT_EQ(View().InputLevelText(2)->text(), "-72");
  for (int position = 0; position < jx::desk::kTonePositions; ++position) {
    View().BandFader(1)->SetByOperator(position);
    EXPECT_EQ(Wire().back(), Line("SEQ", 2, position)) << position;
  }
  // The amplifier took every last value.
  const jxsim::AmplifierSettings state = m_simulator->Status("amp1")->current;
  // These are the last positions the loops sent: 22 for both levels and 10 for the band, so the
  // simulated amplifier applied every line up to the final one.
  EXPECT_EQ(state.inputLevel[2], 22);
  EXPECT_EQ(state.outputLevel[4], 22);
  EXPECT_EQ(state.band[1], 10);
}

// Each case starts at position 10, where a higher position is lower on the fader: an arrow moves
// one step, a page moves four (10 to 14 or 6), End goes to 22, and one wheel notch of -120 moves
// three (10 to 13).
TEST_F(ControlsTest, EachKindOfStepSendsTheNewPosition) {
  jxui::Fader* fader = View().InputFader(0);
  fader->setFocus();
  struct Case {
    const char* label;
    int start;
    std::function<void()> step;
    int expected;
  } cases[] = {
      {"down arrow moves the knob down", 10, [&] { QTest::keyClick(fader, Qt::Key_Down); }, 11},
      {"up arrow moves it up", 10, [&] { QTest::keyClick(fader, Qt::Key_Up); }, 9},
      {"page down: a fifth of the range", 10, [&] { QTest::keyClick(fader, Qt::Key_PageDown); },
       14},
      {"page up", 10, [&] { QTest::keyClick(fader, Qt::Key_PageUp); }, 6},
      {"end key: the bottom", 10, [&] { QTest::keyClick(fader, Qt::Key_End); }, 22},
      {"wheel towards the operator: down", 10,
       [&] {
         const QPointF centre = QPointF(fader->rect().center());
         QWheelEvent wheel(centre, fader->mapToGlobal(centre), QPoint(), QPoint(0, -120),
                           Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
         QCoreApplication::sendEvent(fader, &wheel);
       },
       13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Setting the level from code sends nothing, but the wire is still cleared so that only the
    // step's own line is checked.
    View().SetInputLevel(0, c.start);
    ClearWire();
    c.step();
    ASSERT_FALSE(Wire().empty());
    EXPECT_EQ(Wire().back(), Line("SVI", 1, c.expected));
    EXPECT_EQ(fader->value(), c.expected);
    EXPECT_EQ(View().InputLevelText(0)->text().toStdString(), jx::desk::LevelText(c.expected));
  }
}

TEST_F(ControlsTest, DragFromTopToBottomEndsAtTheBottom) {
  jxui::Fader* fader = View().InputFader(2);
  View().SetInputLevel(2, 0);
  const QPoint start(fader->width() / 2, 2);
  QTest::mousePress(fader, Qt::LeftButton, Qt::NoModifier, start);
  // Moves in 3-pixel steps from near the top to 10 pixels below the widget, so the drag passes the
  // bottom and must clamp there.
  for (int y = 2; y <= fader->height() + 10; y += 3) {
    QMouseEvent move(QEvent::MouseMove, QPointF(start.x(), y),
                     fader->mapToGlobal(QPointF(start.x(), y)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(fader, &move);
  }
  QTest::mouseRelease(fader, Qt::LeftButton, Qt::NoModifier,
                      QPoint(start.x(), fader->height() + 10));
  const std::vector<std::string> wire = Wire();
  ASSERT_GE(wire.size(), 2u);
  EXPECT_EQ(wire.back(), Line("SVI", 3, 22));
  for (const std::string& line : wire) {
    // Every line of the drag, not only the last, must be an input-level line for channel 3; the
    // first seven characters hold the code and channel.
    EXPECT_EQ(line.substr(0, 7), "$SVI:3:");
  }
  EXPECT_EQ(View().InputLevelText(2)->text(), "-72");
}

// The bands are set from code, which sends nothing, so the wire holds only what Reset sends: each
// of the five bands at the flat position 5, with Bypass left as it was.
TEST_F(ControlsTest, ResetSendsTheFiveFlatBandsAndNothingElse) {
  View().SetBand(0, 1);
  View().SetBand(3, 9);
  const bool bypass = View().Bypass()->isChecked();
  View().Reset()->click();
  EXPECT_EQ(Wire(),
            (std::vector<std::string>{Line("SEQ", 1, 5), Line("SEQ", 2, 5), Line("SEQ", 3, 5),
                                      Line("SEQ", 4, 5), Line("SEQ", 5, 5)}));
  for (int band = 0; band < jx::desk::kBands; ++band) {
    EXPECT_EQ(View().BandFader(band)->value(), 5);
  }
  EXPECT_EQ(View().Bypass()->isChecked(), bypass);
}

TEST_F(ControlsTest, MutesAndBypassSendTheirNewState) {
  // Every visible strip of the KT260 (output 2 and output 6 are hidden).
  for (int strip = 0; strip < jx::desk::kStrips; ++strip) {
    View().SetInputMute(strip, false);
    ClearWire();
    View().InputMute(strip)->click();
    // A click on an unmuted strip sends 0, and a second click sends 1.
    EXPECT_EQ(Wire(), std::vector<std::string>{"$SEI:" + std::to_string(strip + 1) + ":0\r\n"});
    ClearWire();
    View().InputMute(strip)->click();
    EXPECT_EQ(Wire(), std::vector<std::string>{"$SEI:" + std::to_string(strip + 1) + ":1\r\n"});
  }
  // Indices 1 and 5 are the hidden outputs, so only the visible ones are clicked.
  for (const int strip : {0, 2, 3, 4}) {
    View().SetOutputMute(strip, false);
    ClearWire();
    View().OutputMute(strip)->click();
    EXPECT_EQ(Wire(), std::vector<std::string>{"$SEO:" + std::to_string(strip + 1) + ":0\r\n"});
  }
  View().SetBypass(false);
  ClearWire();
  View().Bypass()->click();
  View().Bypass()->click();
  EXPECT_EQ(Wire(), (std::vector<std::string>{"$SEE:0\r\n", "$SEE:1\r\n"}));
  // Set by the program: nothing is sent.
  ClearWire();
  View().SetInputMute(1, true);
  View().SetBypass(true);
  View().SetInputLevel(1, 3);
  EXPECT_TRUE(Wire().empty());
}

TEST_F(ControlsTest, EnterAndEscapeCloseTheWindowAndSendNothing) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    // The window is shown again on each pass because the previous key hid it; focus sits on Reset,
    // and the empty wire shows that Return closed the window without pressing Reset.
    m_console->show();
    View().Reset()->setFocus();
    ClearWire();
    QTest::keyClick(m_console.get(), key);
    EXPECT_FALSE(m_console->isVisible()) << key;
    EXPECT_TRUE(Wire().empty()) << key;
  }
}

}  // namespace
}  // namespace consoletest
