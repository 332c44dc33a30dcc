// Presets and recent configurations on the running console: the Presets menu lists the
// folder as it stands, "Save as Preset..." takes a typed name, a preset picked from the menu
// brings the desk and the amplifier back, and File > Recent Configurations keeps the last
// eight files, shows a gone one disabled and can be cleared.
#include <QAction>
#include <QSettings>
#include <deque>
#include <filesystem>
#include <optional>

#include "configuration_writer.h"
#include "console_fixture.h"
#include "console_ids.h"
#include "file_bytes.h"
#include "file_dialog.h"
#include "message_box.h"
#include "presets_menu.h"
#include "recent_menu.h"
#include "temp_dir.h"
#include "text_prompt.h"

namespace consoletest {
namespace {

namespace fs = std::filesystem;

// What a menu shows: each item's text, with "(disabled)" after an item that cannot be chosen.
std::vector<std::string> Items(QMenu* menu) {
  // Opening the menu fills it, as it does for the operator.
  menu->popup(QPoint(0, 0));
  // Separators are skipped. For example, an enabled "Save as &Preset..." gives exactly that text,
  // and a greyed "No Presets Saved" gives "No Presets Saved (disabled)".
  std::vector<std::string> items;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) {
      items.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (disabled)"));
    }
  }
  // The popup is hidden after reading, so no menu stays open for the next Items or Trigger call,
  // which opens it again to refill it.
  menu->hide();
  return items;
}

// Each test gets its own configuration folder, because XDG_CONFIG_HOME and the user-scope INI
// settings path both point at m_config. The prompt, message and file dialog handlers are replaced
// by ones that record each request and answer from the protected fields below.
class PresetsTest : public ConsoleTest {
 protected:
  void SetUp() override {
    // The old value is kept so that TearDown can restore both the environment and the settings
    // path from it.
    m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_config.Path().string()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(m_config.Path().string()));
    // Each prompt is recorded and answered with the next typed string. Once m_typed is empty, the
    // handler returns no value, which the cases treat as a cancel.
    m_previousPrompt =
        jxui::SetTextPromptHandler([this](QWidget*, const jxui::TextPromptRequest& request) {
          m_prompts.push_back(request);
          std::optional<QString> answer;
          if (!m_typed.empty()) {
            answer = m_typed.front();
            m_typed.pop_front();
          }
          return answer;
        });
    // Each message is recorded and answered with m_answer. That is Yes unless a test changes it,
    // so questions about replacing a file are accepted by default.
    m_previousMessage =
        jxui::SetMessageHandler([this](QWidget*, const jxui::MessageRequest& request) {
          m_messages.push_back(request);
          return m_answer;
        });
    // Every file dialog returns m_chosen, which SaveAs sets before each save.
    m_previousDialog = jxui::SetFileDialogHandler(
        [this](QWidget*, const jxui::FileDialogRequest&) { return m_chosen; });
  }
  // Putting the previous handlers and environment back keeps one test's folder and answers out of
  // the next.
  void TearDown() override {
    jxui::SetTextPromptHandler(m_previousPrompt);
    jxui::SetMessageHandler(m_previousMessage);
    jxui::SetFileDialogHandler(m_previousDialog);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromLocal8Bit(m_savedConfigHome));
    qputenv("XDG_CONFIG_HOME", m_savedConfigHome);
  }

  // The folder the console is expected to use under the redirected config home. It need not exist:
  // the first menu case has no folder at all.
  fs::path PresetFolder() const { return m_config.Path() / "Korvane" / "presets"; }
  QMenu* PresetsMenu() { return MenuNamed("Presets"); }
  QMenu* RecentMenu() { return MenuNamed("RecentConfigurations"); }
  // findChild searches recursively by object name. The result is nullptr when no such action
  // exists or the action has no submenu.
  QMenu* MenuNamed(const char* name) {
    auto* action = m_console->MenuBar()->findChild<QAction*>(QString::fromLatin1(name));
    return action != nullptr ? action->menu() : nullptr;
  }
  // The menu is popped up first because its items are made when it opens. Items are found by
  // object name, such as "Preset:Evening" or "Recent4". ASSERT_NE returns only from this helper,
  // so a missing item fails the test and the caller carries on.
  void Trigger(QMenu* menu, const QString& name) {
    menu->popup(QPoint(0, 0));
    QAction* item = menu->findChild<QAction*>(name);
    menu->hide();
    ASSERT_NE(item, nullptr) << name.toStdString();
    item->trigger();
  }
  // Sets the path that the dialog handler will return, then calls SaveConfigurationAs.
  void SaveAs(const fs::path& path) {
    m_chosen = QString::fromStdString(path.string());
    m_console->SaveConfigurationAs();
  }

  // Settings and presets go in m_config, while desks saved through SaveAs go in m_files, so saved
  // desks never appear in the Presets menu.
  jxtest::TempDir m_config{"jx740-console-presets"};
  jxtest::TempDir m_files{"jx740-console-files"};
  // Answers for the prompt handler, taken from the front.
  std::deque<QString> m_typed;
  std::vector<jxui::TextPromptRequest> m_prompts;
  std::vector<jxui::MessageRequest> m_messages;
  QMessageBox::StandardButton m_answer = QMessageBox::Yes;
  QString m_chosen;

 private:
  QByteArray m_savedConfigHome;
  jxui::TextPromptHandler m_previousPrompt;
  jxui::MessageHandler m_previousMessage;
  jxui::FileDialogHandler m_previousDialog;
};

TEST_F(PresetsTest, TheMenuListsThePresetsFolderEachTimeItOpens) {
  StartConsole("No Device Connected");
  struct Case {
    const char* label;
    std::function<void()> prepare;
    std::vector<std::string> items;
  };
  // A missing folder and an empty folder give the same greyed placeholder, followed by the save
  // item.
  const std::vector<std::string> none = {"No Presets Saved (disabled)", "Save as &Preset..."};
  // The cases run in order on one console and build on each other: the folder is made, then
  // filled, then one file is removed, and each check opens the menu again.
  const Case cases[] = {
      {"no folder", [] {}, none},
      {"an empty folder", [&] { fs::create_directories(PresetFolder()); }, none},
      {"a folder with files",
       [&] {
         // Only files ending in .jxcx, in any letter case, are expected, without the extension and
         // sorted ignoring case. So notes.txt and the directory old.jxcx are left out,
         // Morning.JXCX shows as Morning, and apple comes before "b && c". The ampersand is
         // doubled so that Qt shows a literal "&" rather than a shortcut marker.
         for (const char* name :
              {"Evening.jxcx", "b & c.jxcx", "Morning.JXCX", "notes.txt", "apple.jxcx"}) {
           jxtest::WriteFile(PresetFolder() / name, "");
         }
         fs::create_directories(PresetFolder() / "old.jxcx");
       },
       {"apple", "b && c", "Evening", "Morning", "Save as &Preset..."}},
      {"a file gone",
       [&] { fs::remove(PresetFolder() / "Evening.jxcx"); },
       {"apple", "b && c", "Morning", "Save as &Preset..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.prepare();
    EXPECT_EQ(Items(PresetsMenu()), c.items);
  }
}

TEST_F(PresetsTest, SaveAsPresetTakesTheNameWithOrWithoutItsExtension) {
  StartConsole("No Device Connected");
  struct Case {
    const char* label;
    std::vector<QString> typed;  // the answers to the prompts, then a cancel
    const char* file;            // the preset written; null: none
    std::size_t messages;
  };
  // Each case types its answers in turn. A refused name shows one message and prompts again, and
  // an empty queue cancels. For example, "a/b" is refused and then "ab" saves ab.jxcx, while
  // ".hidden" is refused and the next prompt is cancelled. Surrounding spaces are trimmed, and a
  // typed .jxcx is not doubled.
  const Case cases[] = {
      {"a plain name", {"Evening"}, "Evening.jxcx", 0},
      {"with its extension", {"Morning.jxcx"}, "Morning.jxcx", 0},
      {"surrounded by spaces", {"  Late night  "}, "Late night.jxcx", 0},
      {"a folder in it, then a good name", {"a/b", "ab"}, "ab.jxcx", 1},
      {"a hidden name, then cancelled", {".hidden"}, nullptr, 1},
      {"cancelled", {}, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    m_messages.clear();
    m_typed.assign(c.typed.begin(), c.typed.end());
    // Counting entries before and after shows that a refused or cancelled save writes nothing and
    // a good one writes exactly one file. A folder not yet made counts as 0.
    const auto before =
        fs::exists(PresetFolder()) ? std::distance(fs::directory_iterator(PresetFolder()), {}) : 0;
    Trigger(PresetsMenu(), QStringLiteral("SavePreset"));
    EXPECT_EQ(m_messages.size(), c.messages);
    const auto after =
        fs::exists(PresetFolder()) ? std::distance(fs::directory_iterator(PresetFolder()), {}) : 0;
    if (c.file != nullptr) {
      // The preset must hold the same text that ConfigurationText makes for the current desk.
      EXPECT_EQ(jxtest::ReadFile(PresetFolder() / c.file),
                jx::desk::ConfigurationText(m_console->CurrentDesk()));
      EXPECT_EQ(after, before + 1);
    } else {
      EXPECT_EQ(after, before);
    }
  }
  // m_prompts is never cleared, so it holds the prompts from every case; only the label of the
  // first one is checked.
  ASSERT_FALSE(m_prompts.empty());
  EXPECT_EQ(m_prompts[0].label, "Preset name:");

  // Saving over a preset asks first; "No" keeps it.
  jxtest::WriteFile(PresetFolder() / "Evening.jxcx", "old");
  m_answer = QMessageBox::No;
  m_typed = {QStringLiteral("Evening")};
  Trigger(PresetsMenu(), QStringLiteral("SavePreset"));
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_messages[0].text,
            "The preset \"Evening\" already exists.\nDo you want to replace it?");
  EXPECT_EQ(jxtest::ReadFile(PresetFolder() / "Evening.jxcx"), "old");
}

TEST_F(PresetsTest, APresetPickedFromTheMenuBringsTheAmplifierBack) {
  Plug();
  StartConsole();
  PumpAWhile();
  View().InputFader(1)->SetByOperator(4);
  View().BandFader(0)->SetByOperator(1);
  View().BandFader(4)->SetByOperator(9);
  View().Bypass()->click();
  // The desk state and the simulated amplifier's settings are captured after the changes; they are
  // what the preset must restore.
  const jx::desk::DeskState saved = m_console->CurrentDesk();
  const jxsim::AmplifierSettings held = m_simulator->Status("amp1")->current;
  m_typed = {QStringLiteral("Evening")};
  Trigger(PresetsMenu(), QStringLiteral("SavePreset"));

  // Reset and a new input level move the amplifier away from the saved settings. The ASSERT
  // confirms that band 0 really changed, since otherwise the later comparison would prove nothing.
  View().Reset()->click();
  View().InputFader(1)->SetByOperator(20);
  PumpAWhile();
  ASSERT_NE(m_simulator->Status("amp1")->current.band[0], held.band[0]);

  // A preset item's object name is "Preset:" followed by the name shown.
  Trigger(PresetsMenu(), QStringLiteral("Preset:Evening"));
  EXPECT_TRUE(m_messages.empty());
  EXPECT_EQ(m_console->CurrentDesk(), saved);
  const jxsim::AmplifierSettings back = m_simulator->Status("amp1")->current;
  for (int band = 0; band < 5; ++band) {
    EXPECT_EQ(back.band[band], held.band[band]) << band;
  }
  EXPECT_EQ(back.inputLevel[1], held.inputLevel[1]);
  EXPECT_EQ(back.toneEnabled, held.toneEnabled);
  // Opening a preset also puts its file first in the recent list.
  EXPECT_EQ(korvane::RecentMenu::Files().value(0),
            QString::fromStdString((PresetFolder() / "Evening.jxcx").string()));
}

TEST_F(PresetsTest, RecentConfigurationsKeepTheLastEightNewestFirst) {
  StartConsole("No Device Connected");
  EXPECT_EQ(Items(RecentMenu()),
            (std::vector<std::string>{"No Recent Files (disabled)", "&Clear List (disabled)"}));
  // Nine saves into a list that holds eight push desk1, the oldest, out of the list.
  for (int n = 1; n <= 9; ++n) {
    SaveAs(m_files.Path() / ("desk" + std::to_string(n) + ".jxcx"));
  }
  // Saving the fifth again moves it to the top.
  SaveAs(m_files.Path() / "desk5.jxcx");
  const std::string folder = m_files.Path().string();
  std::vector<std::string> expected;
  int number = 0;
  // After desk5 is saved again, the order is 5, then 9 down to 6, then 4 down to 2. Each item is
  // "&", its position, a space and the full path.
  for (int n : {5, 9, 8, 7, 6, 4, 3, 2}) {
    expected.push_back("&" + std::to_string(++number) + " " + folder + "/desk" + std::to_string(n) +
                       ".jxcx");
  }
  expected.push_back("&Clear List");
  EXPECT_EQ(Items(RecentMenu()), expected);

  // A file that is gone shows disabled; the others open.
  fs::remove(m_files.Path() / "desk8.jxcx");
  // desk8 is third in the list, so the entry at index 2 becomes disabled but keeps its place and
  // its number.
  expected[2] += " (disabled)";
  EXPECT_EQ(Items(RecentMenu()), expected);
  // Input 0 is moved to 0 first, so reading 22 after the open can only come from the file.
  View().InputFader(0)->SetByOperator(0);
  m_messages.clear();
  // Recent4 is the fourth item, desk7; opening it moves desk7 first, as checked below.
  Trigger(RecentMenu(), QStringLiteral("Recent4"));
  EXPECT_TRUE(m_messages.empty());
  EXPECT_EQ(View().InputFader(0)->value(), 22);
  EXPECT_EQ(Items(RecentMenu())[0], "&1 " + folder + "/desk7.jxcx");

  // The list lives in the settings: a console opened later shows it.
  m_console.reset();
  StartConsole("No Device Connected");
  EXPECT_EQ(Items(RecentMenu()).size(), expected.size());
  // Clearing the list leaves the same two greyed items as at the start.
  Trigger(RecentMenu(), QStringLiteral("ClearRecent"));
  EXPECT_EQ(Items(RecentMenu()),
            (std::vector<std::string>{"No Recent Files (disabled)", "&Clear List (disabled)"}));
}

}  // namespace
}  // namespace consoletest
