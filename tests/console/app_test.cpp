// The application's start and exit: the console runs, closes, and its origin is kept in the
// settings store and used at the next start.
#include <QGuiApplication>
#include <QTimer>
#include <functional>

#include "console_fixture.h"
#include "korvane_app.h"
#include "korvane_message.h"

namespace consoletest {
namespace {

using korvane::CKorvaneApp;

class AppTest : public ConsoleTest {
 protected:
  void SetUp() override { CKorvaneApp::Settings()->clear(); }
  void TearDown() override { CKorvaneApp::Settings()->clear(); }

  static void StoreOrigin(qlonglong x, qlonglong y) {
    const auto settings = CKorvaneApp::Settings();
    settings->setValue("Settings/XOrigin", x);
    settings->setValue("Settings/YOrigin", y);
  }

  // Runs the program once, from start to exit; `whileOpen` runs inside the open console,
  // which is then closed. Gives where the console was when it closed.
  static QPoint RunOnce(const std::function<void(korvane::CKorvaneDlg&)>& whileOpen = {}) {
    CKorvaneApp app;
    QPoint placed;
    app.InitInstance([&](korvane::CKorvaneDlg& console) {
      if (whileOpen) {
        whileOpen(console);
      }
      placed = console.pos();
      console.close();
    });
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_FALSE(app.GetLink().IsOpen());
    return placed;
  }
};

TEST_F(AppTest, RunsTheConsoleAndKeepsItsOriginAcrossRuns) {
  Plug();
  const QPoint shown = RunOnce([](korvane::CKorvaneDlg& console) { console.move(120, 80); });
  const auto settings = CKorvaneApp::Settings();
  EXPECT_EQ(settings->value("Settings/XOrigin").toInt(), shown.x());
  EXPECT_EQ(settings->value("Settings/YOrigin").toInt(), shown.y());
  EXPECT_EQ(RunOnce(), shown);
}

TEST_F(AppTest, ANegativeOriginOnASecondScreenIsRestored) {
  ASSERT_NE(QGuiApplication::screenAt(QPoint(-1200, 40)), nullptr) << "no screen on the left";
  StoreOrigin(-1200, 40);
  EXPECT_EQ(RunOnce(), QPoint(-1200, 40));
  EXPECT_EQ(CKorvaneApp::Settings()->value("Settings/XOrigin").toInt(), -1200);
}

TEST_F(AppTest, AnOriginOnNoScreenOrHalfStoredIsNotUsed) {
  struct Case {
    qlonglong x;
    qlonglong y;
  } cases[] = {{-30000, -30000}, {2147483647, 40}, {40, 2147483647}};
  for (const Case& c : cases) {
    StoreOrigin(c.x, c.y);
    EXPECT_NE(RunOnce(), QPoint(static_cast<int>(c.x), static_cast<int>(c.y))) << c.x << "," << c.y;
  }
}

TEST_F(AppTest, MessagesCarryTheProgramsTitleAndGoThroughTheSeam) {
  jxui::MessageRequest seen;
  const jxui::MessageHandler previous =
      jxui::SetMessageHandler([&](QWidget*, const jxui::MessageRequest& request) {
        seen = request;
        return QMessageBox::Ok;
      });
  EXPECT_EQ(korvane::KorvaneMessage(nullptr, "Cannot read <b>x</b>.jxcx"), QMessageBox::Ok);
  jxui::SetMessageHandler(previous);
  EXPECT_EQ(seen.title, "Korvane");
  EXPECT_EQ(seen.text, "Cannot read <b>x</b>.jxcx");
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
}

}  // namespace
}  // namespace consoletest
