// The application's start and exit: the console runs, closes, and its origin is kept in the
// settings store and used at the next start.
#include <QGuiApplication>
#include <QTimer>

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
};

TEST_F(AppTest, RunsTheConsoleAndKeepsItsOriginAcrossRuns) {
  Plug();
  QPoint shown;
  {
    CKorvaneApp app;
    app.InitInstance([&](korvane::CKorvaneDlg& console) {
      console.move(120, 80);
      shown = console.pos();
      console.close();
    });
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_FALSE(app.GetLink().IsOpen());
  }
  const auto settings = CKorvaneApp::Settings();
  EXPECT_EQ(settings->value("Settings/XOrigin").toInt(), shown.x());
  EXPECT_EQ(settings->value("Settings/YOrigin").toInt(), shown.y());

  CKorvaneApp again;
  QPoint restored;
  again.InitInstance([&](korvane::CKorvaneDlg& console) {
    restored = console.pos();
    console.close();
  });
  again.ExitInstance();
  EXPECT_EQ(restored, shown);
}

TEST_F(AppTest, ANegativeOriginOnASecondScreenIsRestored) {
  ASSERT_NE(QGuiApplication::screenAt(QPoint(-1200, 40)), nullptr) << "no screen on the left";
  {
    const auto settings = CKorvaneApp::Settings();
    settings->setValue("Settings/XOrigin", -1200);
    settings->setValue("Settings/YOrigin", 40);
  }
  CKorvaneApp app;
  QPoint placed;
  app.InitInstance([&](korvane::CKorvaneDlg& console) {
    placed = console.pos();
    console.close();
  });
  app.ExitInstance();
  EXPECT_EQ(placed, QPoint(-1200, 40));
  EXPECT_EQ(CKorvaneApp::Settings()->value("Settings/XOrigin").toInt(), -1200);
}

TEST_F(AppTest, AnOriginOnNoScreenOrHalfStoredIsNotUsed) {
  struct Case {
    qlonglong x;
    qlonglong y;
  } cases[] = {{-30000, -30000}, {2147483647, 40}, {40, 2147483647}};
  for (const Case& c : cases) {
    {
      const auto settings = CKorvaneApp::Settings();
      settings->setValue("Settings/XOrigin", c.x);
      settings->setValue("Settings/YOrigin", c.y);
    }
    CKorvaneApp app;
    QPoint placed;
    app.InitInstance([&](korvane::CKorvaneDlg& console) {
      placed = console.pos();
      console.close();
    });
    app.ExitInstance();
    EXPECT_NE(placed, QPoint(static_cast<int>(c.x), static_cast<int>(c.y))) << c.x << "," << c.y;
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
