// The Commands page against virtual amplifiers: presets, Execute and Import through the
// updater window, scripts opened and saved through the file dialog seam.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QTest>

#include "application_mode.h"
#include "bus_server.h"
#include "file_bytes.h"
#include "scripted_amplifier.h"
#include "window_fixture.h"

namespace jx {

using amplifier::DeviceAccess;
namespace {

using test::kOlder;
using test::PumpUntil;
using test::UpdaterWindowTest;
namespace tid = ids::terminal;

using test::Contains;

class TerminalPageTest : public UpdaterWindowTest {
 protected:
  // Opens the window with the service pages shown and the Commands page selected.
  void OpenTerminal() {
    Open({.Modeless = true});
    m_window->Sheet().setCurrentIndex(1);
    ASSERT_EQ(m_window->Sheet().currentWidget(), Page().Window());
  }
  CJX740PropPageTerminal& Page() { return m_window->Sheet().TerminalPage(); }
  QString Send() { return Page().SendBox()->toPlainText(); }
  QString Receive() { return Page().ReceiveBox()->toPlainText(); }
  void Press(int id) { QTest::mouseClick(Page().Control(id), Qt::LeftButton); }
  // Opens the picker and chooses `preset` with the keyboard, or closes it with Escape when
  // `preset` is empty.
  void Pick(const QString& preset) {
    PresetPicker* picker = Page().Picker();
    picker->showPopup();
    QAbstractItemView* list = picker->view();
    ASSERT_TRUE(test::PumpUntil([&] { return list->isVisible(); }));
    if (preset.isEmpty()) {
      QTest::keyClick(list, Qt::Key_Escape);
    } else {
      const int row = picker->findText(preset);
      ASSERT_GE(row, 0) << preset.toStdString();
      list->setCurrentIndex(list->model()->index(row, 0));
      QTest::keyClick(list, Qt::Key_Return);
    }
    ASSERT_TRUE(test::PumpUntil([&] { return !list->isVisible() && !picker->IsClosing(); }));
  }
};

TEST_F(TerminalPageTest, ThePickerHoldsTheCaptionAndThePresets) {
  OpenTerminal();
  PresetPicker* picker = Page().Picker();
  ASSERT_EQ(picker->count(), 36);
  EXPECT_EQ(picker->itemText(0), "    Add");
  EXPECT_EQ(picker->currentIndex(), 0);
  EXPECT_EQ(picker->itemText(1), "$QPW");
  EXPECT_EQ(picker->itemText(24), "$SEV:1\"\"");
  EXPECT_EQ(picker->itemText(35), "$SDF:3:37");
  // Open, the list holds only the presets and none is chosen.
  picker->showPopup();
  EXPECT_EQ(picker->count(), 35);
  EXPECT_EQ(picker->itemText(0), "$QPW");
  EXPECT_EQ(picker->currentIndex(), -1);
  picker->hidePopup();
  ASSERT_TRUE(test::PumpUntil([&] { return picker->count() == 36; }));
  EXPECT_EQ(picker->currentText(), "    Add");
}

// The list opens with no entry current, so that the first Down key lands on the first preset.
TEST_F(TerminalPageTest, TheFirstDownKeyInTheOpenListPicksTheFirstPreset) {
  OpenTerminal();
  PresetPicker* picker = Page().Picker();
  picker->setFocus();
  picker->showPopup();
  QAbstractItemView* list = picker->view();
  ASSERT_TRUE(test::PumpUntil([&] { return list->isVisible() && list->hasFocus(); }));
  EXPECT_FALSE(list->currentIndex().isValid());
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(test::PumpUntil([&] { return !list->isVisible() && !picker->IsClosing(); }));
  EXPECT_EQ(Send(), "$QPW\n");
}

// Chosen with the keyboard, as a user may; Escape closes the list without a choice.
TEST_F(TerminalPageTest, APickedPresetIsAddedOnALineOfItsOwn) {
  OpenTerminal();
  struct Case {
    const char* before;
    const char* preset;  // empty: the list is closed without a choice
    const char* after;
  };
  const Case cases[] = {
      {"", "$QDI:1", "$QDI:1\n"},
      {"$QDI:1\n", "$SRS", "$QDI:1\n$SRS\n"},
      {"$QPW", "$QEE", "$QPW\n$QEE\n"},  // no line end yet: one is put first
      {"$QPW\r\n", "$SEV:1\"\"", "$QPW\n$SEV:1\"\"\n"},
      {"$QPW\n\n", "$SDF:3:37", "$QPW\n\n$SDF:3:37\n"},
      {"$QPW", "", "$QPW"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " + " + c.preset);
    Page().SendBox()->setPlainText(c.before);
    Pick(c.preset);
    EXPECT_EQ(Send(), c.after);
    EXPECT_EQ(Page().Picker()->currentText(), "    Add");
    EXPECT_EQ(Page().Picker()->count(), 36);
  }
}

TEST_F(TerminalPageTest, ExecuteSendsTheScriptAndShowsTheReplies) {
  Plug("amp1", kOlder);
  OpenTerminal();
  ASSERT_TRUE(StatusIs("Not Updated"));
  // A reply longer than 63 bytes is cut; blank lines and every kind of line end send the
  // same commands.
  const std::string longModel(70, 'M');
  Page().SendBox()->setPlainText(
      QString::fromStdString("\n$SDI:4:" + longModel + "\r\n\r\n$QEI:2\r$QVO:3\n"));
  Press(tid::kExecute);
  const std::string echo = ("$SDI:4:" + longModel).substr(0, 63);
  EXPECT_EQ(Receive().toStdString(), echo + "\n$CEI:2:1\n$CVO:3:10\n");
  // An error reply shows like any other; a second Execute replaces the replies.
  Page().SendBox()->setPlainText("$QEI:9\n");
  Press(tid::kExecute);
  EXPECT_TRUE(Receive().startsWith("$ER")) << Receive().toStdString();
  EXPECT_EQ(Receive().count('\n'), 1);
}

TEST_F(TerminalPageTest, ExecuteWaitsForTheResetsReply) {
  Plug("amp1", kOlder);
  OpenTerminal();
  ASSERT_TRUE(StatusIs("Not Updated"));
  Page().SendBox()->setPlainText("$SVI:1:05\n$SRS\n$QVI:1\n");
  Press(tid::kExecute);
  // The reset's reply comes a second later and is still taken; the amplifier has taken up its
  // power-on settings again before the next line.
  EXPECT_EQ(Receive(), "$SVI:1:05\n$SRS\n$CVI:1:10\n");
}

TEST_F(TerminalPageTest, ImportPutsTheAmplifiersScriptInTheSendBox) {
  Plug("amp1", kOlder);
  OpenTerminal();
  ASSERT_TRUE(StatusIs("Not Updated"));
  Page().SendBox()->setPlainText("$QPW\n");
  Page().ReceiveBox()->setPlainText("old replies");
  Press(tid::kImport);
  QString expected;
  for (const std::string& line :
       jxsim::ApplicationMode::SettingsScript(m_simulator->Status("amp1")->current)) {
    expected += QString::fromStdString(line).remove('\r');
  }
  EXPECT_EQ(Send(), expected);
  EXPECT_GT(expected.count('\n'), 20);
  EXPECT_EQ(Receive(), "");
  EXPECT_TRUE(Page().SendBox()->hasFocus() || m_window->focusWidget() == Page().SendBox());
  EXPECT_EQ(Page().SendBox()->textCursor().position(), expected.size());
}

// An amplifier that keeps talking after "$QCC" cannot hold the window: Import stops at
// 64 KiB of reply, or after 5 s of it, keeps what came, and says so.
TEST_F(TerminalPageTest, ImportStopsWhenTheAmplifierKeepsTalking) {
  std::atomic<bool> talking{true};
  // Made before the server, so that they outlive the server's thread, which may be running a
  // task of the trickle when the test ends.
  const std::string line = "$SVI:1:10\r\n";
  std::function<void(const std::string&)> trickle;
  jxsim::BusServer server(m_bus.Path());
  struct Case {
    const char* name;
    // What the amplifier does on "$QCC": a flood at once, or a line every 20 ms for ever.
    std::function<std::vector<std::string>()> talk;
    const char* said;
  };
  trickle = [&](const std::string& name) {
    if (talking) {
      server.Send(name, line);
      server.Post(std::chrono::milliseconds{20}, [&trickle, name] { trickle(name); });
    }
  };
  const Case cases[] = {
      {"flood",
       [&] { return std::vector<std::string>(100, std::string(1000 - line.size(), 'x') + line); },
       "Import stopped at 64 KiB: the amplifier kept sending. The script holds what came until "
       "then."},
      {"trickle",
       [&] {
         trickle("trickle");
         return std::vector<std::string>{};
       },
       "Import stopped after 5 s: the amplifier kept sending. The script holds what came until "
       "then."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto amplifier = jxtest::ScriptedAmplifier::Attach(
        server, c.name, {.serial = "$CUF:0:37"},
        [&c](std::string_view transfer, int) -> std::vector<std::string> {
          if (transfer.starts_with("$QDI:1"))
            return {"$QDI:1:JX740\r\n"};
          if (transfer == "$QCC")
            return c.talk();
          return {};
        });
    ASSERT_NE(amplifier, nullptr);
    OpenTerminal();
    ASSERT_TRUE(PumpUntil([&] { return m_window->Device().IsOpen(); }));
    Press(tid::kImport);
    EXPECT_EQ(Receive().toStdString(), c.said) << Send().size();
    EXPECT_TRUE(Send().contains(QStringLiteral("$SVI:1:10\n"))) << Send().left(40).toStdString();
    EXPECT_LE(Send().size(), static_cast<qsizetype>(DeviceAccess::kCollectLimitBytes));
    CloseWindow();
    server.Detach(c.name);
  }
  talking = false;
}

TEST_F(TerminalPageTest, WithNoAmplifierNothingIsSentAndTheScriptStays) {
  OpenTerminal();
  ASSERT_TRUE(StatusIs("No Device"));
  Page().SendBox()->setPlainText("$QPW\n");
  Page().ReceiveBox()->setPlainText("old replies");
  Press(tid::kExecute);
  EXPECT_EQ(Receive(), "");
  Page().ReceiveBox()->setPlainText("old replies");
  Press(tid::kImport);
  EXPECT_EQ(Send(), "$QPW\n");
  EXPECT_EQ(Receive(), "");

  // An amplifier that answers nothing: the same.
  Plug("amp1", kOlder);
  ASSERT_TRUE(StatusIs("Not Updated"));
  ASSERT_TRUE(m_simulator->SetFault("amp1", {jxsim::AmplifierFault::Kind::StopAnswering}));
  Press(tid::kImport);
  EXPECT_EQ(Send(), "$QPW\n");
  EXPECT_TRUE(Contains(Received("amp1"), "$QCC"));
}

TEST_F(TerminalPageTest, OpenLoadsAScriptThatMayOnlyBeRead) {
  OpenTerminal();
  const std::filesystem::path script = m_state.Path() / "read-only.txt";
  jxtest::WriteFile(script, std::string("$QPW\r\n$SRS\n\xe9\rlast\0after the zero", 30));
  ASSERT_EQ(::chmod(script.c_str(), 0444), 0);
  Page().ReceiveBox()->setPlainText("old replies");
  m_choices = {QString::fromStdString(script.string())};
  Press(tid::kOpen);
  ASSERT_EQ(m_fileRequests.size(), 1u);
  EXPECT_EQ(m_fileRequests[0].mode, jxui::FileDialogRequest::Mode::Open);
  EXPECT_EQ(m_fileRequests[0].filter, "Text Files (*.txt)");
  EXPECT_EQ(m_fileRequests[0].defaultSuffix, "txt");
  EXPECT_TRUE(m_fileRequests[0].proposedName.isEmpty());
  EXPECT_EQ(Send(), QString::fromUtf8("$QPW\n$SRS\n\u00e9\nlast"));
  EXPECT_EQ(Receive(), "");
  EXPECT_EQ(Page().SendBox()->textCursor().position(), Send().size());
  EXPECT_TRUE(m_messages.empty());
  EXPECT_EQ(Page().ScriptFileName().toStdString(), script.string());

  // Save now proposes the opened file.
  m_choices = {""};
  Press(tid::kSave);
  EXPECT_EQ(m_fileRequests.back().proposedName.toStdString(), script.string());
}

TEST_F(TerminalPageTest, WhatCannotBeOpenedIsSaidAndLeavesTheBoxes) {
  OpenTerminal();
  const std::filesystem::path blocker = m_state.Path() / "plain-file";
  jxtest::WriteFile(blocker, "");
  const std::filesystem::path huge = m_state.Path() / "huge.txt";
  jxtest::WriteFile(huge, std::string(CJX740PropPageTerminal::kMaxScriptBytes + 1, 'x'));
  const std::filesystem::path cases[] = {blocker / "script.txt", m_state.Path(), huge};
  for (const std::filesystem::path& path : cases) {
    SCOPED_TRACE(path.string());
    Page().SendBox()->setPlainText("$QPW\n");
    Page().ReceiveBox()->setPlainText("replies");
    m_messages.clear();
    m_choices = {QString::fromStdString(path.string())};
    Press(tid::kOpen);
    EXPECT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(Send(), "$QPW\n");
    EXPECT_EQ(Receive(), "replies");
  }
  // Cancelled: nothing at all.
  m_messages.clear();
  m_choices = {""};
  Press(tid::kOpen);
  EXPECT_TRUE(m_messages.empty());
  EXPECT_EQ(Send(), "$QPW\n");
}

TEST_F(TerminalPageTest, SaveWritesTheLinesWithCrLf) {
  OpenTerminal();
  struct Case {
    const char* what;
    QString box;
    std::string bytes;
  };
  const Case cases[] = {
      {"two lines", "$QPW\n$SRS\n", "$QPW\r\n$SRS\r\n"},
      {"no last line end", "$QPW\n$SRS", "$QPW\r\n$SRS"},
      {"blank line", "$QPW\n\n$SRS\n", "$QPW\r\n\r\n$SRS\r\n"},
      {"empty box", "", ""},
      {"Latin-1", QString::fromUtf8("$SDI:4:Caf\u00e9\n"), "$SDI:4:Caf\xe9\r\n"},
  };
  const std::filesystem::path file = m_state.Path() / "saved.txt";
  // The first Save proposes "untitled.txt".
  m_choices = {""};
  Press(tid::kSave);
  ASSERT_EQ(m_fileRequests.size(), 1u);
  EXPECT_EQ(m_fileRequests[0].mode, jxui::FileDialogRequest::Mode::Save);
  EXPECT_EQ(m_fileRequests[0].proposedName, "untitled.txt");
  EXPECT_EQ(m_fileRequests[0].filter, "Text Files (*.txt)");
  EXPECT_EQ(m_fileRequests[0].defaultSuffix, "txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page().SendBox()->setPlainText(c.box);
    m_choices = {QString::fromStdString(file.string())};
    Press(tid::kSave);
    EXPECT_EQ(jxtest::ReadFile(file), c.bytes);
    EXPECT_EQ(Page().ScriptFileName().toStdString(), file.string());
    EXPECT_EQ(Send(), c.box);  // the box keeps its own line ends
  }
  EXPECT_TRUE(m_messages.empty());

  // A file that cannot be made is said, and its name is proposed next time all the same.
  const std::filesystem::path blocker = m_state.Path() / "plain-file";
  jxtest::WriteFile(blocker, "");
  const std::filesystem::path unwritable = blocker / "script.txt";
  m_choices = {QString::fromStdString(unwritable.string())};
  Press(tid::kSave);
  EXPECT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(Page().ScriptFileName().toStdString(), unwritable.string());
}

// Save says why and writes nothing where a link must not be followed: a loop, and (with root,
// to give it away) a link another user left in a shared folder.
TEST_F(TerminalPageTest, SaveNeverWritesThroughALinkThatMustNotBeFollowed) {
  OpenTerminal();
  const std::filesystem::path notes = m_state.Path() / "notes.txt";
  jxtest::WriteFile(notes, "the user's notes");
  const std::filesystem::path shared = m_state.Path() / "shared";
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  std::filesystem::create_symlink("loop.txt", shared / "loop.txt");
  const std::filesystem::path planted = shared / "script.txt";
  std::filesystem::create_symlink(notes, planted);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
  }
  Page().SendBox()->setPlainText("$QPW\n");
  for (const std::filesystem::path& link :
       root ? std::vector{shared / "loop.txt", planted} : std::vector{shared / "loop.txt"}) {
    SCOPED_TRACE(link.string());
    m_messages.clear();
    m_choices = {QString::fromStdString(link.string())};
    Press(tid::kSave);
    const std::string said =
        "JX740 Updater: The script could not be saved to " + link.filename().string() + ": ";
    EXPECT_EQ(m_messages.size(), 1u);
    const std::string last = m_messages.empty() ? std::string() : m_messages.back();
    EXPECT_EQ(last.substr(0, said.size()), said) << last;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
  EXPECT_EQ(jxtest::ReadFile(notes), "the user's notes");
  if (!root) {
    GTEST_SKIP() << "giving a link to another user needs root";
  }
}

TEST_F(TerminalPageTest, HidingThePagesLosesTheTextsButNotTheFileName) {
  Plug("amp1", kOlder);
  OpenTerminal();
  ASSERT_TRUE(StatusIs("Not Updated"));
  Page().SendBox()->setPlainText("$QEI:1\n");
  Press(tid::kExecute);
  ASSERT_FALSE(Receive().isEmpty());
  const std::filesystem::path file = m_state.Path() / "kept.txt";
  m_choices = {QString::fromStdString(file.string())};
  Press(tid::kSave);
  Page().Picker()->showPopup();  // hidden while its list is open

  m_window->Sheet().ToggleServicePages();
  EXPECT_EQ(Page().Window(), nullptr);
  m_window->Sheet().ToggleServicePages();
  m_window->Sheet().setCurrentIndex(1);
  EXPECT_EQ(Send(), "");
  EXPECT_EQ(Receive(), "");
  EXPECT_EQ(Page().Picker()->count(), 36);
  EXPECT_EQ(Page().Picker()->currentText(), "    Add");
  EXPECT_EQ(Page().ScriptFileName().toStdString(), file.string());
  // The new window works as the old one did.
  Page().SendBox()->setPlainText("$QEI:1\n");
  Press(tid::kExecute);
  EXPECT_EQ(Receive(), "$CEI:1:1\n");
}

}  // namespace
}  // namespace jx
