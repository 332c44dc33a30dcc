// File > Save As and File > Open on the running console against a virtual amplifier: a saved
// desk comes back the same on the screen and on the amplifier, the save dialog's extension
// and replace question, and failures that show their message and change nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "configuration_writer.h"
#include "console_fixture.h"
#include "console_ids.h"
#include "file_bytes.h"
#include "file_dialog.h"
#include "message_box.h"
#include "oversized_configurations.h"
#include "temp_dir.h"

namespace consoletest {
namespace {

namespace fs = std::filesystem;

// Fixture for a console connected to a virtual amplifier, with the file dialog and message box
// replaced by recorders: each dialog answers with m_chosen and each message with m_answer, and
// both keep every request in order for the tests to inspect.
class ConfigurationFileTest : public ConsoleTest {
 protected:
  void SetUp() override {
    // Plug the amplifier in before the console starts so the console finds it, then pump and clear
    // the wire so start-up traffic never counts against a test's expected lines.
    Plug();
    StartConsole();
    PumpAWhile();
    ClearWire();
    // The handler keeps the previous one so TearDown can put it back; the lambda captures this, so
    // it must not outlive the fixture.
    m_previousDialog =
        jxui::SetFileDialogHandler([this](QWidget*, const jxui::FileDialogRequest& request) {
          m_dialogs.push_back(request);
          return m_chosen;
        });
    m_previousMessage =
        jxui::SetMessageHandler([this](QWidget*, const jxui::MessageRequest& request) {
          m_messages.push_back(request);
          return m_answer;
        });
  }
  void TearDown() override {
    // Restoring both handlers here keeps later tests from calling lambdas bound to a destroyed
    // fixture.
    jxui::SetFileDialogHandler(m_previousDialog);
    jxui::SetMessageHandler(m_previousMessage);
  }

  // Sets what the next dialog returns, then fires the menu action whose object name is the id's
  // number; an empty path gives an empty QString, which the console takes as a cancelled dialog.
  void Choose(int id, const fs::path& path) {
    m_chosen = QString::fromStdString(path.string());
    QAction* item = m_console->MenuBar()->findChild<QAction*>(QString::number(id));
    // ASSERT in a void helper returns only from Choose, so a missing menu item fails here and the
    // action is never triggered.
    ASSERT_NE(item, nullptr);
    item->trigger();
  }

  // The desk's lines on the wire without their CR LF.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (std::string line : Wire()) {
      // Drops the two-character ending, so "$SEE:0\r\n" becomes "$SEE:0".
      lines.push_back(line.substr(0, line.size() - 2));
    }
    return lines;
  }

  // A fresh directory per test, so a saved file never leaks between tests.
  jxtest::TempDir m_dir{"jx740-console-config"};
  QString m_chosen;
  // Ok is the default, so a test that expects a replace question must set Yes or No itself.
  QMessageBox::StandardButton m_answer = QMessageBox::Ok;
  std::vector<jxui::FileDialogRequest> m_dialogs;
  std::vector<jxui::MessageRequest> m_messages;

 private:
  jxui::FileDialogHandler m_previousDialog;
  jxui::MessageHandler m_previousMessage;
};

TEST_F(ConfigurationFileTest, SavedDeskResetAndLoadedIsTheSameDeskOnScreenAndAmplifier) {
  const int inputs[] = {0, 22, 17, 16, 21, 1};
  for (int strip = 0; strip < 6; ++strip) {
    View().InputFader(strip)->SetByOperator(inputs[strip]);
    // Outputs mirror inputs: strip 1 gets input 22 and output 0, strip 3 gets input 16 and output
    // 6.
    View().OutputFader(strip)->SetByOperator(22 - inputs[strip]);
    // Mutes inputs of strips 0, 2 and 4 and outputs of strips 0 and 3, so the saved desk mixes
    // muted and open strips.
    if (strip % 2 == 0)
      View().InputMute(strip)->click();
    if (strip % 3 == 0)
      View().OutputMute(strip)->click();
  }
  View().Bypass()->click();
  const int bands[] = {0, 10, 5, 4, 6};
  for (int band = 0; band < 5; ++band)
    View().BandFader(band)->SetByOperator(bands[band]);
  PumpAWhile();
  // Both snapshots are taken after pumping, so they hold the state the amplifier has confirmed.
  const jx::desk::DeskState saved = m_console->CurrentDesk();
  const jxsim::AmplifierSettings amplifier = m_simulator->Status("amp1")->current;

  // A name typed without an extension gets ".jxcx".
  Choose(korvane::ids::kFileSaveAs, m_dir.Path() / "desk");
  EXPECT_EQ(jxtest::ReadFile(m_dir.Path() / "desk.jxcx"), jx::desk::ConfigurationText(saved));
  EXPECT_TRUE(m_messages.empty());

  // Reset: the start positions, on the screen and on the amplifier.
  for (int strip = 0; strip < 6; ++strip) {
    View().InputFader(strip)->SetByOperator(22);
    View().OutputFader(strip)->SetByOperator(22);
    if (View().InputMute(strip)->isChecked())
      View().InputMute(strip)->click();
    if (View().OutputMute(strip)->isChecked())
      View().OutputMute(strip)->click();
  }
  // A second click unchecks Bypass, which the save had checked.
  View().Bypass()->click();
  View().Reset()->click();
  PumpAWhile();
  // Guards the test's meaning: if the reset left the saved desk, the load would prove nothing.
  ASSERT_NE(m_console->CurrentDesk(), saved);
  // Clearing here leaves on the wire only what the load sends.
  ClearWire();

  Choose(korvane::ids::kFileOpen, m_dir.Path() / "desk.jxcx");
  EXPECT_TRUE(m_messages.empty());
  // One Save dialog and one Open dialog, in that order.
  ASSERT_EQ(m_dialogs.size(), 2u);
  for (const jxui::FileDialogRequest& dialog : m_dialogs) {
    EXPECT_EQ(dialog.filter, "JX740 Configuration Files (*.jxcx)");
    EXPECT_EQ(dialog.moreFilters, QStringList{"All Files (*)"});
    EXPECT_TRUE(dialog.proposedName.isEmpty());
    EXPECT_FALSE(dialog.askBeforeReplacing);  // the console asks, after adding the extension
  }
  EXPECT_EQ(m_dialogs[0].mode, jxui::FileDialogRequest::Mode::Save);
  EXPECT_EQ(m_dialogs[1].mode, jxui::FileDialogRequest::Mode::Open);
  std::vector<std::string> expected;
  char line[32];  // room for any int the compiler must allow for
  for (const char* kind : {"I", "O"}) {
    for (int strip = 0; strip < 6; ++strip) {
      // The first character of kind picks the strip array, so "I" reads inputs and "O" outputs.
      const auto& settings = *kind == 'I' ? saved.inputs[strip] : saved.outputs[strip];
      // Positions are padded to two digits: strip 1 at position 0 gives "$SVI:1:00", strip 2 at 22
      // gives "$SVI:2:22".
      std::snprintf(line, sizeof line, "$SV%s:%d:%02d", kind, strip + 1, settings.position);
      expected.push_back(line);
      // The amplifier takes an enable flag, so a muted strip sends 0: input 1, muted above, gives
      // "$SEI:1:0".
      std::snprintf(line, sizeof line, "$SE%s:%d:%d", kind, strip + 1, settings.muted ? 0 : 1);
      expected.push_back(line);
    }
  }
  // Bypass was checked when saved, which goes out as tone enable 0.
  expected.push_back("$SEE:0");
  for (int band = 0; band < 5; ++band) {
    std::snprintf(line, sizeof line, "$SEQ:%d:%02d", band + 1, bands[band]);
    expected.push_back(line);
  }
  expected.push_back("$SDF:3:37");
  // Order matters: each input's level then its enable, the same for outputs, then tone, the five
  // bands and the closing line.
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(m_console->CurrentDesk(), saved);
  // Strip 3 was saved at position 16, which the level text shows as "-32".
  EXPECT_EQ(View().InputLevelText(3)->text(), "-32");
  const jxsim::AmplifierSettings loaded = m_simulator->Status("amp1")->current;
  for (int strip = 0; strip < 6; ++strip) {
    EXPECT_EQ(loaded.inputLevel[strip], amplifier.inputLevel[strip]) << strip;
    EXPECT_EQ(loaded.inputEnabled[strip], amplifier.inputEnabled[strip]) << strip;
    EXPECT_EQ(loaded.outputLevel[strip], amplifier.outputLevel[strip]) << strip;
    EXPECT_EQ(loaded.outputEnabled[strip], amplifier.outputEnabled[strip]) << strip;
  }
  EXPECT_EQ(loaded.toneEnabled, amplifier.toneEnabled);
  for (int band = 0; band < 5; ++band)
    EXPECT_EQ(loaded.band[band], amplifier.band[band]);
}

TEST_F(ConfigurationFileTest, ReplacingAFileIsAskedAboutUnderItsFullName) {
  const fs::path existing = m_dir.Path() / "foo.jxcx";
  jxtest::WriteFile(existing, "old");
  // Answering No must leave the existing file as it was.
  m_answer = QMessageBox::No;
  // The typed "foo" becomes foo.jxcx before the console checks for an existing file, so the
  // question names the full name.
  Choose(korvane::ids::kFileSaveAs, m_dir.Path() / "foo");
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_messages[0].title, "Korvane");
  EXPECT_EQ(m_messages[0].text, "foo.jxcx already exists.\nDo you want to replace it?");
  EXPECT_EQ(m_messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(jxtest::ReadFile(existing), "old");

  m_answer = QMessageBox::Yes;
  Choose(korvane::ids::kFileSaveAs, m_dir.Path() / "foo");
  EXPECT_EQ(jxtest::ReadFile(existing), jx::desk::ConfigurationText(m_console->CurrentDesk()));

  // A cancelled dialog does nothing.
  m_messages.clear();
  // Both dialogs cancelled: no message and nothing sent.
  Choose(korvane::ids::kFileSaveAs, "");
  Choose(korvane::ids::kFileOpen, "");
  EXPECT_TRUE(m_messages.empty());
  EXPECT_TRUE(Wire().empty());
}

TEST_F(ConfigurationFileTest, ANameTypedWithoutItsExtensionOpensTheConfigurationFile) {
  View().InputFader(0)->SetByOperator(3);
  Choose(korvane::ids::kFileSaveAs, m_dir.Path() / "saved");
  // Taken after the save so it is exactly the desk written to the file.
  const jx::desk::DeskState saved = m_console->CurrentDesk();
  View().InputFader(0)->SetByOperator(20);
  // The dialog hands back the name as typed.
  Choose(korvane::ids::kFileOpen, m_dir.Path() / "saved");
  EXPECT_TRUE(m_messages.empty());
  EXPECT_EQ(m_console->CurrentDesk(), saved);
  ASSERT_EQ(m_dialogs.size(), 2u);
  for (const jxui::FileDialogRequest& request : m_dialogs) {
    EXPECT_EQ(request.defaultSuffix, "jxcx");
  }
}

// The keys a desktop user expects: Ctrl+O opens the open dialog, Ctrl+Shift+S the save one.
TEST_F(ConfigurationFileTest, CtrlOAndCtrlShiftSOpenTheFileDialogs) {
  m_console->show();
  m_console->activateWindow();
  // Shortcuts reach the console only while its window is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(m_console.get()));
  m_chosen.clear();  // the operator cancels each dialog
  QTest::keyClick(m_console.get(), Qt::Key_O, Qt::ControlModifier);
  // Key clicks go through the event loop, so wait for the dialog instead of checking at once.
  ASSERT_TRUE(PumpUntil([&] { return m_dialogs.size() == 1; }));
  EXPECT_EQ(m_dialogs[0].mode, jxui::FileDialogRequest::Mode::Open);
  QTest::keyClick(m_console.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(PumpUntil([&] { return m_dialogs.size() == 2; }));
  EXPECT_EQ(m_dialogs[1].mode, jxui::FileDialogRequest::Mode::Save);
  EXPECT_TRUE(m_console->isVisible());
}

TEST_F(ConfigurationFileTest, FailuresShowTheirMessageAndChangeNothing) {
  // A regular file used as a folder makes creating plain/desk.jxcx fail.
  const fs::path plain = m_dir.Path() / "plain";
  jxtest::WriteFile(plain, "old");
  Choose(korvane::ids::kFileSaveAs, plain / "desk.jxcx");
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_messages[0].title, "Korvane");
  EXPECT_EQ(m_messages[0].text, "Cannot create file!");
  EXPECT_EQ(m_messages[0].icon, QMessageBox::Warning);
  EXPECT_EQ(m_messages[0].buttons, QMessageBox::Ok);
  EXPECT_EQ(jxtest::ReadFile(plain), "old");

  const fs::path broken = m_dir.Path() / "broken.jxcx";
  // Unclosed jxConfig element: parsing fails, not opening.
  jxtest::WriteFile(broken, "<jxConfig><input index=\"1\" level=\"0\" mute=\"yes\"/>");
  const fs::path pipe = m_dir.Path() / "pipe.jxcx";
  // A named pipe is not a regular file; the console must refuse it with the open message and not
  // wait on it.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const jx::desk::DeskState before = m_console->CurrentDesk();
  for (const auto& [path, text] :
       {std::pair{broken, "Unable to load file. The file is improperly formed."},
        std::pair{pipe, "Unable to load file. The file cannot be opened."}}) {
    SCOPED_TRACE(text);
    m_messages.clear();
    Choose(korvane::ids::kFileOpen, path);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].title, "Korvane");
    EXPECT_EQ(m_messages[0].text, text);
    // Load failures show no icon, while the save failure above is a warning.
    EXPECT_EQ(m_messages[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(m_messages[0].buttons, QMessageBox::Ok);
    // Pumping lets any command that had been queued reach the wire before it is checked.
    PumpAWhile();
    EXPECT_TRUE(Wire().empty());
    EXPECT_EQ(m_console->CurrentDesk(), before);
  }
}

// A file far larger or deeper than any desk is refused with the usual message at once, not
// after holding up the window, and the desk and the amplifier stay as they were.
TEST_F(ConfigurationFileTest, OversizedOrDeeplyNestedFilesAreRefusedAtOnce) {
  const jx::desk::DeskState before = m_console->CurrentDesk();
  const jxsim::AmplifierSettings amplifier = m_simulator->Status("amp1")->current;
  // Each entry names a file and the text written into it.
  for (const auto& [name, text] : jxtest::OversizedConfigurations()) {
    SCOPED_TRACE(name);
    const fs::path path = m_dir.Path() / name;
    jxtest::WriteFile(path, text);
    m_messages.clear();
    const auto start = std::chrono::steady_clock::now();
    Choose(korvane::ids::kFileOpen, path);
    // Far beyond a refusal's milliseconds: only a reader held up by the file comes near it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "Unable to load file. The file is improperly formed.");
    PumpAWhile();
    EXPECT_TRUE(Wire().empty());
    EXPECT_EQ(m_console->CurrentDesk(), before);
    const jxsim::AmplifierSettings now = m_simulator->Status("amp1")->current;
    // Only strip 0 is compared here.
    EXPECT_EQ(now.inputLevel[0], amplifier.inputLevel[0]);
    EXPECT_EQ(now.inputEnabled[0], amplifier.inputEnabled[0]);
  }
}

// Save As answers "Cannot create file!" and writes nothing where a link must not be followed:
// a loop, and (with root, to give it away) a link another user left in a shared folder.
TEST_F(ConfigurationFileTest, LinksThatMustNotBeFollowedAreNotWrittenThrough) {
  const fs::path notes = m_dir.Path() / "notes.txt";
  jxtest::WriteFile(notes, "the user's notes");
  const fs::path shared = m_dir.Path() / "shared";
  fs::create_directory(shared);
  // World-writable with the sticky bit, as in a shared temporary folder.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  // A relative link to its own name, so resolving it loops.
  fs::create_symlink("loop.jxcx", shared / "loop.jxcx");
  const fs::path planted = shared / "desk.jxcx";
  fs::create_symlink(notes, planted);
  const bool root = ::geteuid() == 0;
  if (root) {
    // Gives the planted link an owner other than the user running the console, which only root can
    // do.
    ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
  }
  // Yes gets past the replace question, so the failure that follows comes from the write itself.
  m_answer = QMessageBox::Yes;
  for (const fs::path& link :
       root ? std::vector{shared / "loop.jxcx", planted} : std::vector{shared / "loop.jxcx"}) {
    SCOPED_TRACE(link.string());
    m_messages.clear();
    Choose(korvane::ids::kFileSaveAs, link);
    ASSERT_FALSE(m_messages.empty());
    EXPECT_EQ(m_messages.size(), 2u);  // whether to replace it, then the failure
    EXPECT_EQ(m_messages.back().text, "Cannot create file!");
    // The console must neither follow nor replace the link.
    EXPECT_TRUE(fs::is_symlink(link));
  }
  EXPECT_EQ(jxtest::ReadFile(notes), "the user's notes");
  // Two entries, the two links: no file was created beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 2);
  if (!root) {
    // Skipped at the end, so the loop case is still checked without root.
    GTEST_SKIP() << "giving a link to another user needs root";
  }
}

TEST_F(ConfigurationFileTest, WithNoPortOpenTheControlsChangeAndNothingIsSent) {
  // With the port closed a load changes only the desk.
  m_link.ClosePort();
  ClearWire();
  const fs::path path = m_dir.Path() / "one.jxcx";
  // One output entry: index 2 at level -2, muted.
  jxtest::WriteFile(path, "<jxConfig><output index=\"2\" level=\"-2\" mute=\"yes\"/></jxConfig>");
  Choose(korvane::ids::kFileOpen, path);
  PumpAWhile();
  EXPECT_TRUE(m_messages.empty());
  EXPECT_TRUE(Wire().empty());
  // The file's index 2 is on-screen strip 1, and level -2 shows as fader position 1.
  EXPECT_EQ(View().OutputFader(1)->value(), 1);
  EXPECT_TRUE(View().OutputMute(1)->isChecked());
}

}  // namespace
}  // namespace consoletest
