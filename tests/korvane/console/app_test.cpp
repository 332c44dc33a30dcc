// The application's start and exit: the console runs, closes, and its origin is kept in the
// settings store and used at the next start; a file named at start is opened as File > Open
// opens it.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <functional>

#include "command_line.h"
#include "configuration_writer.h"
#include "console_fixture.h"
#include "file_bytes.h"
#include "korvane_app.h"
#include "korvane_message.h"
#include "recent_menu.h"
#include "temp_dir.h"

namespace consoletest {
namespace {

using korvane::CKorvaneApp;

class AppTest : public ConsoleTest {
 protected:
  // Clearing before and after each test keeps an origin stored by one test from reaching another
  // test's run.
  void SetUp() override { CKorvaneApp::Settings()->clear(); }
  void TearDown() override { CKorvaneApp::Settings()->clear(); }

  // Both keys are written as qlonglong so a test can store values outside int range, such as
  // 2147483647.
  static void StoreOrigin(qlonglong x, qlonglong y) {
    const auto settings = CKorvaneApp::Settings();
    settings->setValue("Settings/XOrigin", x);
    settings->setValue("Settings/YOrigin", y);
  }

  // Runs the program once, from start to exit; `whileOpen` runs inside the open console,
  // which is then closed. Gives where the console was when it closed.
  static QPoint RunOnce(const std::function<void(korvane::CKorvaneDlg&)>& whileOpen = {},
                        const QString& startFile = {}) {
    // Each run builds a new application, and the start file is named before InitInstance starts
    // the console.
    CKorvaneApp app;
    app.OpenAtStart(startFile);
    QPoint placed;
    app.InitInstance([&](korvane::CKorvaneDlg& console) {
      if (whileOpen) {
        whileOpen(console);
      }
      // The position is read before close, so the result is where the console stood when it
      // closed.
      placed = console.pos();
      console.close();
    });
    // A finished run must exit with 0 and leave the link closed.
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_FALSE(app.GetLink().IsOpen());
    return placed;
  }
};

TEST_F(AppTest, RunsTheConsoleAndKeepsItsOriginAcrossRuns) {
  Plug();
  // The first run moves the console to (120, 80). The stored origin must match where it closed,
  // and a second run with no move must start at the same point.
  const QPoint shown = RunOnce([](korvane::CKorvaneDlg& console) { console.move(120, 80); });
  const auto settings = CKorvaneApp::Settings();
  EXPECT_EQ(settings->value("Settings/XOrigin").toInt(), shown.x());
  EXPECT_EQ(settings->value("Settings/YOrigin").toInt(), shown.y());
  EXPECT_EQ(RunOnce(), shown);
}

TEST_F(AppTest, ANegativeOriginOnASecondScreenIsRestored) {
  // The test needs a screen to the left of the primary one and stops here without it.
  ASSERT_NE(QGuiApplication::screenAt(QPoint(-1200, 40)), nullptr) << "no screen on the left";
  StoreOrigin(-1200, 40);
  EXPECT_EQ(RunOnce(), QPoint(-1200, 40));
  // After the second run saves again, the negative x is still stored as it was.
  EXPECT_EQ(CKorvaneApp::Settings()->value("Settings/XOrigin").toInt(), -1200);
}

TEST_F(AppTest, AnOriginOnNoScreenOrHalfStoredIsNotUsed) {
  struct Case {
    qlonglong x;
    qlonglong y;
  } cases[] = {{-30000, -30000}, {2147483647, 40}, {40, 2147483647}};
  for (const Case& c : cases) {
    StoreOrigin(c.x, c.y);
    // Each case overwrites both keys. The cast to int is only for comparing against where the
    // console appeared.
    EXPECT_NE(RunOnce(), QPoint(static_cast<int>(c.x), static_cast<int>(c.y))) << c.x << "," << c.y;
  }
}

TEST_F(AppTest, MessagesCarryTheProgramsTitleAndGoThroughTheSeam) {
  jxui::MessageRequest seen;
  // The handler receives the request in place of a shown box and answers as if OK were pressed.
  // The previous handler is put back right after the call.
  const jxui::MessageHandler previous =
      jxui::SetMessageHandler([&](QWidget*, const jxui::MessageRequest& request) {
        seen = request;
        return QMessageBox::Ok;
      });
  // The markup in the text must come through unchanged, with the program's title and a warning
  // icon.
  EXPECT_EQ(korvane::KorvaneMessage(nullptr, "Cannot read <b>x</b>.jxcx"), QMessageBox::Ok);
  jxui::SetMessageHandler(previous);
  EXPECT_EQ(seen.title, "Korvane");
  EXPECT_EQ(seen.text, "Cannot read <b>x</b>.jxcx");
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
}

TEST_F(AppTest, AFileNamedAtStartIsOpenedOnTheDeskAndTheAmplifier) {
  Plug();
  jx::desk::DeskState desk;
  // The desk differs from a default DeskState in one input and one band, so reaching it proves the
  // file was read.
  desk.inputs[0] = {3, true};
  desk.bands[2] = 9;
  const jxtest::TempDir dir("jx740-start-file");
  const std::filesystem::path path = dir.Path() / "from the file manager.jxcx";
  jxtest::WriteFile(path, jx::desk::ConfigurationText(desk));
  // The recent list is emptied so that, at the end, it can hold only the start file.
  korvane::RecentMenu::Clear();
  RunOnce(
      [&](korvane::CKorvaneDlg& console) {
        EXPECT_TRUE(PumpUntil([&] { return console.CurrentDesk() == desk; }));
        // The simulated amplifier's first input ends up disabled, so the file reached the
        // amplifier as well as the desk.
        EXPECT_TRUE(
            PumpUntil([&] { return !m_simulator->Status("amp1")->current.inputEnabled[0]; }));
      },
      QString::fromStdString(path.string()));
  EXPECT_EQ(korvane::RecentMenu::Files(), QStringList{QString::fromStdString(path.string())});
}

// A relative name, as a file manager or a shell hands it over, is the file the kernel reaches:
// through a link, "link/.." is the folder that holds the link's target.
TEST(FileArgument, IsMadeAbsoluteWithoutCleaning) {
  const jxtest::TempDir dir("jx740-start-name");
  std::filesystem::create_directories(dir.Path() / "real" / "sub");
  // The link points at real/sub, so the kernel resolves "link/.." to real, where x.jxcx holds
  // "right". Cleaning the name as text would give dir/x.jxcx, which holds "wrong".
  std::filesystem::create_directory_symlink("real/sub", dir.Path() / "link");
  jxtest::WriteFile(dir.Path() / "real" / "x.jxcx", "right");
  jxtest::WriteFile(dir.Path() / "x.jxcx", "wrong");
  const QString before = QDir::currentPath();
  // A relative name resolves against the current folder. That folder is restored right after the
  // call, before any expectation can end the test.
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.Path().string())));
  const QString path = jxui::FileArgumentPath(QStringLiteral("link/../x.jxcx"));
  QDir::setCurrent(before);
  EXPECT_TRUE(path.startsWith(QLatin1Char('/'))) << path.toStdString();
  EXPECT_EQ(jxtest::ReadFile(QFile::encodeName(path).toStdString()), "right");
  // A file URL with the same relative tail must resolve through the link in the same way.
  const QString url = QStringLiteral("file://") + QString::fromStdString(dir.Path().string()) +
                      QStringLiteral("/link/../x.jxcx");
  EXPECT_EQ(jxtest::ReadFile(QFile::encodeName(jxui::FileArgumentPath(url)).toStdString()),
            "right");
}

// A file that cannot be read shows File > Open's message over the console, which keeps its
// desk and stays open.
TEST_F(AppTest, AFileNamedAtStartThatCannotBeReadShowsWhy) {
  Plug();
  const jxtest::TempDir dir("jx740-start-file");
  const std::filesystem::path malformed = dir.Path() / "malformed.jxcx";
  // The element is left unterminated.
  jxtest::WriteFile(malformed, "<jxConfig><input index=\"1\" level=\"0\"");
  // The desk from a run with no start file is what each failing case must still show.
  const jx::desk::DeskState before = [&] {
    jx::desk::DeskState shown;
    RunOnce([&](korvane::CKorvaneDlg& console) { shown = console.CurrentDesk(); });
    return shown;
  }();
  const struct {
    std::filesystem::path path;
    const char* text;
  } cases[] = {{dir.Path() / "missing.jxcx", "Unable to load file. The file cannot be opened."},
               {malformed, "Unable to load file. The file is improperly formed."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<jxui::MessageRequest> seen;
    const jxui::MessageHandler previous =
        jxui::SetMessageHandler([&](QWidget*, const jxui::MessageRequest& request) {
          seen.push_back(request);
          return QMessageBox::Ok;
        });
    jx::desk::DeskState shown;
    RunOnce(
        [&](korvane::CKorvaneDlg& console) {
          EXPECT_TRUE(PumpUntil([&] { return !seen.empty(); }));
          EXPECT_TRUE(console.isVisible());
          shown = console.CurrentDesk();
        },
        QString::fromStdString(c.path.string()));
    jxui::SetMessageHandler(previous);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, c.text);
    EXPECT_EQ(seen[0].title, "Korvane");
    // The failed load leaves the console's desk as a plain start leaves it.
    EXPECT_EQ(shown, before);
  }
}

}  // namespace
}  // namespace consoletest
