// The desk shows what the amplifier holds: a control whose last command is not answered yet is
// marked, one not answered within a second is marked clearly and counted in the status area,
// and the echo or a report clears the mark. Against virtual amplifiers that answer, answer
// late, never answer and leave the bus.
#include <QLabel>
#include <optional>

#include "confirmation_tracker.h"
#include "console_fixture.h"
#include "console_ids.h"

namespace consoletest {
namespace {

using namespace std::chrono_literals;
using korvane::ConfirmationTracker;
using State = ConfirmationTracker::State;
namespace ids = korvane::ids;

class ConfirmationTest : public ConsoleTest {
 protected:
  void SetUp() override {
    Plug();
    StartConsole();
    PumpAWhile();
  }

  ConfirmationTracker& Tracker() { return m_console->Tracker(); }
  QLabel* CountLine() { return View().Text(ids::kUnconfirmedChanges); }
  // The status area's count, empty while it is hidden.
  QString Count() {
    return CountLine()->isVisibleTo(m_console.get()) ? CountLine()->text() : QString();
  }
  void Fault(jxsim::AmplifierFault::Kind kind, std::chrono::milliseconds delay = 0ms) {
    jxsim::AmplifierFault fault;
    fault.kind = kind;
    fault.delay = delay;
    ASSERT_TRUE(m_simulator->SetFault("amp1", fault));
  }
};

TEST_F(ConfirmationTest, AChangeIsMarkedUntilItsAnswerComes) {
  struct Case {
    const char* label;
    jxsim::AmplifierFault::Kind fault;
    std::chrono::milliseconds delay;
    // Marked as soon as the send returns: the answer did not come within the link's wait.
    // Whether a prompt answer beats that wait depends on the machine's load: not asked.
    std::optional<bool> markedAtOnce;
    bool late;  // not answered within the second
  };
  const Case cases[] = {
      {"answers", jxsim::AmplifierFault::Kind::Clear, 0ms, std::nullopt, false},
      {"answers late", jxsim::AmplifierFault::Kind::AnswerLate, 400ms, true, false},
      {"answers after the second", jxsim::AmplifierFault::Kind::AnswerLate, 2500ms, true, true},
  };
  int position = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fault(c.fault, c.delay);
    jxui::Fader* fader = View().InputFader(2);
    View().InputFader(2)->SetByOperator(++position);
    const QString value = fader->ValueTextOf(position);
    if (c.markedAtOnce.value_or(false)) {
      EXPECT_EQ(fader->accessibleDescription(), value + ", waiting for the amplifier");
    }
    EXPECT_EQ(Count(), "");
    if (c.late) {
      ASSERT_TRUE(PumpUntil(
          [&] { return Tracker().StateOf(ids::kInputFader + 2) == State::kUnconfirmed; }));
      EXPECT_EQ(Count(), "1 change not confirmed by the amplifier");
      EXPECT_EQ(fader->accessibleDescription(), value + ", not confirmed by the amplifier");
      EXPECT_EQ(View().InputLevelText(2)->accessibleDescription(),
                "Input 3 level in dB, not confirmed by the amplifier");
      EXPECT_FALSE(View().InputLevelText(2)->toolTip().isEmpty());
    }
    // The answer brings the control back in step, and nothing is marked any more.
    ASSERT_TRUE(
        PumpUntil([&] { return Tracker().StateOf(ids::kInputFader + 2) == State::kConfirmed; }));
    EXPECT_EQ(Count(), "");
    EXPECT_EQ(fader->accessibleDescription(), value);
    EXPECT_EQ(View().InputLevelText(2)->accessibleDescription(), "Input 3 level in dB");
    EXPECT_TRUE(View().InputLevelText(2)->toolTip().isEmpty());
    EXPECT_EQ(m_simulator->Status("amp1")->current.inputLevel[2], position);
  }
}

TEST_F(ConfirmationTest, ASilentAmplifierLeavesMarksUntilItReports) {
  Fault(jxsim::AmplifierFault::Kind::StopAnswering);
  View().InputFader(2)->SetByOperator(5);
  View().OutputMute(0)->click();
  View().BandFader(3)->SetByOperator(8);
  ASSERT_TRUE(PumpUntil([&] { return Count() == "3 changes not confirmed by the amplifier"; }))
      << Count().toStdString();
  for (const int id : {ids::kInputFader + 2, ids::kOutputMute + 0, ids::kBandFader + 3}) {
    EXPECT_EQ(Tracker().StateOf(id), State::kUnconfirmed) << id;
  }
  EXPECT_EQ(View().OutputMute(0)->accessibleDescription(), "not confirmed by the amplifier");
  // Untouched controls carry no mark.
  EXPECT_EQ(Tracker().StateOf(ids::kInputFader), State::kConfirmed);
  EXPECT_EQ(View().InputFader(0)->accessibleDescription(),
            View().InputFader(0)->ValueTextOf(View().InputFader(0)->value()));

  // Asked again, the amplifier reports what it holds; the desk shows that, unmarked.
  Fault(jxsim::AmplifierFault::Kind::Clear);
  m_console->Replies().ConnectPort(0);
  ASSERT_TRUE(PumpUntil([&] { return Tracker().Unconfirmed() == 0; }));
  EXPECT_EQ(Count(), "");
  const jxsim::AmplifierSettings held = m_simulator->Status("amp1")->current;
  EXPECT_EQ(View().InputFader(2)->value(), held.inputLevel[2]);
  EXPECT_EQ(View().OutputMute(0)->isChecked(), !held.outputEnabled[0]);
  EXPECT_EQ(View().BandFader(3)->value(), held.band[3]);
  EXPECT_EQ(View().OutputMute(0)->accessibleDescription(), "");
}

TEST_F(ConfirmationTest, AChangeLostWithTheConnectionStaysMarkedUntilTheAmplifierIsBack) {
  Fault(jxsim::AmplifierFault::Kind::StopAnswering);
  View().Bypass()->click();
  // It leaves without a word, and answers again once it is back.
  Fault(jxsim::AmplifierFault::Kind::Clear);
  Fault(jxsim::AmplifierFault::Kind::LeaveNow);
  ASSERT_TRUE(PumpUntil([&] { return Status() == "No Device Connected"; }));
  ASSERT_TRUE(PumpUntil([&] { return Count() == "1 change not confirmed by the amplifier"; }))
      << Count().toStdString();
  EXPECT_EQ(Tracker().StateOf(ids::kBypass), State::kUnconfirmed);

  // Edits with no amplifier are only the desk's: nothing to confirm.
  View().InputFader(1)->SetByOperator(2);
  EXPECT_EQ(Tracker().StateOf(ids::kInputFader + 1), State::kConfirmed);

  jxsim::AmplifierOptions back;
  Plug(back);
  ASSERT_TRUE(PumpUntil([&] { return Status() == "KT260 Device Connected"; }));
  ASSERT_TRUE(PumpUntil([&] { return Count().isEmpty(); })) << Count().toStdString();
  EXPECT_EQ(Tracker().StateOf(ids::kBypass), State::kConfirmed);
  EXPECT_EQ(View().Bypass()->isChecked(), !m_simulator->Status("amp1")->current.toneEnabled);
}

}  // namespace
}  // namespace consoletest
