// jx740-ctl while the console holds the amplifier: the console's desk moves, its save and the
// program's are the same bytes, and watch sees what the operator does in the console.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>

#include "ctl_fixture.h"
#include "file_bytes.h"

namespace ctltest {
namespace {

TEST_F(CtlTest, SetThroughTheConsoleMovesItsMuteBoxAndTheAmplifier) {
  Plug("amp1", "KT260");
  StartConsole();
  ASSERT_FALSE(View().InputMute(2)->isChecked());
  for (const bool muted : {true, false}) {
    const CtlRun run = Ctl({"set", "input", "3", "mute", "toggle"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("input 3 (Input 3 (TRS)) mute ") + (muted ? "on\n" : "off\n"));
    EXPECT_EQ(View().InputMute(2)->isChecked(), muted);
    EXPECT_EQ(Current().inputEnabled[2], !muted);
  }
  // The console still holds the amplifier: the program never opened it.
  EXPECT_TRUE(m_link.IsOpen());
}

TEST_F(CtlTest, SaveEqualsTheConsolesSaveAsByteForByte) {
  Plug("amp1", "KT235");
  ASSERT_EQ(Ctl({"set", "output", "5", "level", "-44"}).status, 0);
  ASSERT_EQ(Ctl({"set", "band", "8K", "-6"}).status, 0);
  ASSERT_EQ(Ctl({"set", "input", "6", "mute", "on"}).status, 0);
  const QString alone = Path("alone.jxcx");
  ASSERT_EQ(Ctl({"save", alone}).status, 0);

  StartConsole("KT235 Device Connected");
  ASSERT_TRUE(consoletest::PumpUntil([&] { return View().InputMute(5)->isChecked(); }));
  const QString console = Path("console.jxcx");
  ASSERT_TRUE(m_console->WriteConfiguration(console));
  const QString through = Path("through.jxcx");
  const CtlRun run = Ctl({"save", through});
  ASSERT_EQ(run.status, 0) << run.err;

  const std::string bytes = jxtest::ReadFile(console.toStdString());
  EXPECT_EQ(jxtest::ReadFile(alone.toStdString()), bytes);
  EXPECT_EQ(jxtest::ReadFile(through.toStdString()), bytes);
  EXPECT_NE(bytes.find("<output index=\"5\" level=\"-44\" mute=\"no\" />"), std::string::npos);
}

// An amplifier whose echoes come later than the console's wait for them (a busy computer, a
// hub) still confirms a change and a file through the console, as the desk counts it; one that
// never answers does not.
TEST_F(CtlTest, ThroughTheConsoleALateEchoConfirmsAndNoneFails) {
  Plug("amp1", "KT260");
  StartConsole();
  const QString file = Path("late.jxcx");
  ASSERT_EQ(Ctl({"save", file}).status, 0);
  jxsim::AmplifierFault late;
  late.kind = jxsim::AmplifierFault::Kind::AnswerLate;
  late.delay = std::chrono::milliseconds{300};
  ASSERT_TRUE(m_simulator->SetFault("amp1", late));
  CtlRun run = Ctl({"set", "input", "3", "mute", "on"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "input 3 (Input 3 (TRS)) mute on\n");
  run = Ctl({"load", file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Current().inputEnabled[2]) << "the file unmutes input 3 again";

  jxsim::AmplifierFault silent;
  silent.kind = jxsim::AmplifierFault::Kind::StopAnsweringCode;
  silent.code = "SEI";
  ASSERT_TRUE(m_simulator->SetFault("amp1", silent));
  run = Ctl({"set", "input", "3", "mute", "on"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("did not confirm"), std::string::npos) << run.err;
}

TEST_F(CtlTest, WatchSeesTheOperatorsMovesInTheConsole) {
  Plug("amp1", "KT260");
  StartConsole();
  std::unique_ptr<QProcess> watch = Start({"watch", "--json"});
  // The watch may not listen yet when the first click comes: the box is clicked again every
  // 200 ms until the watch reports it ticked.
  QCheckBox* mute = View().OutputMute(2);
  std::string out;
  auto lastClick = std::chrono::steady_clock::now() - std::chrono::seconds{1};
  ASSERT_TRUE(consoletest::PumpUntil([&] {
    if (std::chrono::steady_clock::now() - lastClick > std::chrono::milliseconds{200}) {
      QTest::mouseClick(mute, Qt::LeftButton, {}, QPoint(4, mute->height() / 2));
      lastClick = std::chrono::steady_clock::now();
    }
    out += watch->readAllStandardOutput().toStdString();
    return out.find(R"({"channel":3,"control":"output-mute","muted":true})") != std::string::npos;
  })) << out;
  EXPECT_EQ(Current().outputEnabled[2], !mute->isChecked());
  watch->terminate();
  const CtlRun run = Finish(*watch);
  EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
}  // namespace ctltest
