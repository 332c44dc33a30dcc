// The sheet's service pages: when they show, the hidden key sequence that shows and hides
// them, the Settings page's options, and what those options change in the next update.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <set>

#include "file_bytes.h"
#include "intel_hex_writer.h"
#include "window_fixture.h"

namespace jx {
namespace {

using test::kBuiltInVersion;
using test::kOlder;
using test::PumpUntil;
using test::UpdaterWindowTest;
namespace sid = ids::settings;

// Both modifiers at once: the hidden sequence counts only keys pressed with Ctrl and Alt held
// together, and the tests below send the rest of their keys with this same pair.
constexpr Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;

using test::Contains;

// A letter that is in neither place of the sequence.
Qt::Key OtherLetter() {
  // Walks up from A and returns the first key that is neither sequence key; with only two keys
  // excluded it returns by the third try (if the keys were A and B, it returns C).
  for (int key = Qt::Key_A;; ++key) {
    if (key != HiddenKeySequence::FirstKey() && key != HiddenKeySequence::SecondKey()) {
      return static_cast<Qt::Key>(key);
    }
  }
}

// Counts the key presses that reach the control it watches, but for Ctrl and Alt themselves
// (QTest presses them before the key, and Ctrl comes while Alt is not yet held).
class KeyWitness : public QObject {
 public:
  // The witness only counts and never swallows: returning false below passes each event on, so the
  // control behaves as it would without it.
  explicit KeyWitness(QWidget* control) { control->installEventFilter(this); }
  int presses = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      // Only Ctrl and Alt themselves are ignored, so any other key that gets this far, with or
      // without modifiers, raises the count.
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key != Qt::Key_Control && key != Qt::Key_Alt) {
        ++presses;
      }
    }
    return false;
  }
};

// Fixture helpers over the updater window; each reads the sheet or the Settings page afresh, since
// the pages' controls come and go as the pages are shown and hidden.
class ServicePagesTest : public UpdaterWindowTest {
 protected:
  // Collects the tab titles in order, so a comparison with a QStringList checks both which pages
  // show and their order.
  QStringList Tabs() {
    QStringList tabs;
    for (int i = 0; i < m_window->Sheet().count(); ++i) {
      tabs << m_window->Sheet().tabText(i);
    }
    return tabs;
  }
  CJX740PropPageSettings& SettingsPage() { return m_window->Sheet().SettingsPage(); }
  QCheckBox* Box(int id) { return SettingsPage().As<QCheckBox>(id); }
  QString Label(int id) { return SettingsPage().As<QLabel>(id)->text(); }
  void Click(int id) { QTest::mouseClick(SettingsPage().Control(id), Qt::LeftButton); }
  // Reads the INI store back through LoadSettings, giving what the next run would load rather than
  // the window's settings in memory.
  UpdaterSettings Stored() {
    QSettings store(QString::fromStdString(StoreFile().string()), QSettings::IniFormat);
    return LoadSettings(store);
  }
  // Shows the service pages (they start hidden with every option at its default).
  void ShowServicePages() {
    // ToggleServicePages flips the state, so it is called only when the pages are hidden; an
    // unconditional call would hide pages that an option had already shown.
    if (!m_window->Sheet().ServicePagesShown()) {
      m_window->Sheet().ToggleServicePages();
    }
    ASSERT_EQ(Tabs(), (QStringList{"Firmware", "Commands", "Settings"}));
  }

  // An image of the built-in one's data, but with `version` in its header and tag block.
  std::filesystem::path WriteImage(const std::string& version) {
    FirmwareImage image;
    EXPECT_TRUE(ReadFirmwareImage(BuiltInFirmware(), image));
    const std::string header =
        "JXFW;version=" + version + ";date=Jan  5 2026;time=10:00:00;target=KT260";
    // The new header overwrites the bytes at the start of the application area, and the 0 after it
    // ends the text so no tail of the built-in header follows it.
    std::copy(header.begin(), header.end(), image.image.begin() + kFirstApplicationAddress);
    image.image[kFirstApplicationAddress + header.size()] = 0;
    std::string hex;
    // Only pages marked as holding data become records, each at its own offset page *
    // kFlashPageSize, so the file covers the same pages as the built-in image.
    for (std::size_t page = 0; page < kPageCount; ++page) {
      if (image.pageHasData[page]) {
        hex += firmware_gen::DataRecords(
            static_cast<uint32_t>(page * kFlashPageSize),
            std::span<const uint8_t>(image.image.data() + page * kFlashPageSize, kFlashPageSize));
      }
    }
    hex += firmware_gen::kEndOfFileRecord;
    // A block after the end-of-file record repeats the target and the version as tags.
    hex +=
        "==========\r\n  FW_TARGET   = KT260\r\n  FW_VERSION  = " + version + "\r\n==========\r\n";
    const std::filesystem::path file = m_state.Path() / ("custom-" + version + ".hex");
    jxtest::WriteFile(file, hex);
    return file;
  }
};

// Each case sets one option away from its default; any one of them is enough to show Commands and
// Settings next to Firmware.
TEST_F(ServicePagesTest, TheServicePagesShowOnlyWhenAnOptionIsSet) {
  const std::vector<std::pair<const char*, UpdaterSettings>> cases = {
      {"all default", {}},
      {"ReUpdate", {.ReUpdate = true}},
      {"AudibleUpdate", {.AudibleUpdate = true}},
      {"BulkUpdate", {.BulkUpdate = true}},
      {"Modeless", {.Modeless = true}},
      {"FirmwareFile", {.FirmwareFile = "/srv/custom.hex"}},
      {"CommandFile", {.CommandFile = "/srv/init.txt"}},
  };
  for (const auto& [what, settings] : cases) {
    SCOPED_TRACE(what);
    Open(settings);
    // AllDefault decides the expected tabs: only the all-default case keeps the single Firmware
    // tab.
    EXPECT_EQ(Tabs(), settings.AllDefault() ? QStringList{"Firmware"}
                                            : QStringList({"Firmware", "Commands", "Settings"}));
    EXPECT_EQ(m_window->Sheet().currentIndex(), 0);
    // The window keeps exactly the settings it was opened with; showing the pages changes none of
    // them.
    EXPECT_EQ(m_window->Settings(), settings);
    // Closed between cases, so each one opens a fresh window from its own settings.
    CloseWindow();
  }
  // No store at all is all default.
  std::filesystem::remove(StoreFile());
  // With the store file gone, the stored settings load as all default, so only the Firmware tab
  // shows.
  OpenAsStored();
  EXPECT_EQ(Tabs(), QStringList{"Firmware"});
}

TEST_F(ServicePagesTest, TheSheetKeepsItsSizeAndTheLevelPagesNeverShow) {
  Open({.Modeless = true});
  const QSize size = m_window->Sheet().size();
  // Each service page fits the sheet; the level pages exist as page objects, never as tabs.
  for (int i = 1; i < 3; ++i) {
    m_window->Sheet().setCurrentIndex(i);
    EXPECT_TRUE(
        QRect(QPoint(0, 0), m_window->Sheet().currentWidget()->size())
            .contains(QRect(QPoint(0, 0), m_window->Sheet().currentWidget()->minimumSize())));
  }
  // The level pages exist as objects with their captions, though no toggle ever adds them as tabs.
  EXPECT_EQ(m_window->Sheet().InputPage().Caption(), "Input");
  EXPECT_EQ(m_window->Sheet().OutputPage().Caption(), "Output");
  EXPECT_EQ(m_window->Sheet().MixerPage().Caption(), "Mixer");
  // Four toggles go hidden, shown, hidden, shown; in every state the size stays the same and the
  // Input page never gets a window.
  for (int round = 0; round < 4; ++round) {
    m_window->Sheet().ToggleServicePages();
    EXPECT_FALSE(Tabs().contains("Input") || Tabs().contains("Output") || Tabs().contains("Mixer"));
    EXPECT_EQ(m_window->Sheet().size(), size);
    EXPECT_EQ(m_window->Sheet().InputPage().Window(), nullptr);
  }
}

// Presses `keys` on `target` with Ctrl and Alt held (a key of 0: `OtherLetter` without them).
void Press(QWidget* target, const std::vector<int>& keys) {
  for (const int key : keys) {
    // A 0 sends Home with no modifiers; every other entry is clicked with Ctrl and Alt held.
    if (key == 0) {
      QTest::keyClick(target, Qt::Key_Home);
    } else {
      QTest::keyClick(target, static_cast<Qt::Key>(key), kCtrlAlt);
    }
  }
}

// The sequence toggles only for the first key directly followed by the second; a repeated first
// key or any other Ctrl+Alt key in between breaks it, and a key without the modifiers does not.
TEST_F(ServicePagesTest, TheHiddenSequenceTogglesFromAPageAndFromTheButtons) {
  const int first = HiddenKeySequence::FirstKey();
  const int second = HiddenKeySequence::SecondKey();
  const int other = OtherLetter();
  struct Case {
    const char* what;
    std::vector<int> keys;
    bool toggles;
  };
  // For the case with too many firsts: first, first, second breaks and resets the count to 0, then
  // first, second toggles once; for first, second, second the extra second does not toggle back.
  const Case cases[] = {
      {"first then second", {first, second}, true},
      {"second alone", {second}, false},
      {"first twice then second", {first, first, second}, false},
      {"another key in between", {first, other, second}, false},
      {"Escape in between", {first, Qt::Key_Escape, second}, false},
      {"the second after too many firsts only resets", {first, first, second, first, second}, true},
      {"a key without Ctrl and Alt in between", {first, 0, second}, true},
      {"first, second, second", {first, second, second}, true},
  };
  Open({.Modeless = true});
  // Targets are looked up through lambdas because the page's control exists only while the pages
  // are shown.
  const auto targets = {
      std::pair<const char*, std::function<QWidget*()>>{
          "a page's control", [&] { return SettingsPage().Control(sid::kBulk); }},
      {"the Close button", [&] { return m_window->CloseButton(); }},
      {"the tab bar", [&] { return m_window->Sheet().tabBar(); }},
  };
  for (const auto& [where, target] : targets) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on " + where);
      // Shown and hidden alike; the Settings page is where the focus goes on a page.
      for (const bool shownBefore : {true, false}) {
        if (m_window->Sheet().ServicePagesShown() != shownBefore) {
          m_window->Sheet().ToggleServicePages();
        }
        // Index 2 is the Settings page while the pages are shown; when hidden only index 0 exists.
        m_window->Sheet().setCurrentIndex(shownBefore ? 2 : 0);
        QWidget* widget = target();
        if (widget == nullptr) {
          continue;  // the page's control is only there while the pages are
        }
        // One other Ctrl+Alt letter first, so a count left over from the previous case cannot
        // complete this one.
        Press(widget, {other});  // start from a count of 0
        Press(widget, c.keys);
        // Lets any toggle posted by the key handling take effect before the check.
        QCoreApplication::processEvents();
        // Expected state is the start flipped when the case toggles: shown before and toggles
        // gives hidden, shown before without a toggle stays shown.
        EXPECT_EQ(m_window->Sheet().ServicePagesShown(), c.toggles != shownBefore);
      }
    }
  }
}

// The sheet and the window each keep a count of their own; keys on a page feed the sheet's, keys
// on a button feed the window's.
TEST_F(ServicePagesTest, TheSheetAndTheWindowCountApart) {
  Open({.Modeless = true});
  m_window->Sheet().setCurrentIndex(2);
  QWidget* onPage = SettingsPage().Control(sid::kBulk);
  // The first letter on a page and the second on a button make no sequence, either way, and
  // a key on one side does not reset the other side's count.
  Press(onPage, {HiddenKeySequence::FirstKey()});
  Press(m_window->CloseButton(), {HiddenKeySequence::SecondKey()});
  EXPECT_TRUE(m_window->Sheet().ServicePagesShown());
  EXPECT_EQ(m_window->Sheet().KeySequence().Count(), 1);
  // Window count 1; on the page the other letter resets the sheet's count to 0, so the second key
  // there toggles nothing.
  Press(m_window->UpdateButton(), {HiddenKeySequence::FirstKey()});
  Press(onPage, {OtherLetter(), HiddenKeySequence::SecondKey()});
  EXPECT_TRUE(m_window->Sheet().ServicePagesShown());
  EXPECT_EQ(m_window->KeySequence().Count(), 1);
  EXPECT_EQ(m_window->Sheet().KeySequence().Count(), 0);
  // The second key now meets the window's count of 1 and completes the sequence, hiding the pages.
  Press(m_window->UpdateButton(), {HiddenKeySequence::SecondKey()});
  EXPECT_FALSE(m_window->Sheet().ServicePagesShown());
}

TEST_F(ServicePagesTest, NoKeyPressedWithCtrlAndAltReachesAControl) {
  Open({.Modeless = true});
  // Index 1 is the Commands page, whose Send box, preset list and Execute button are among the
  // controls tried.
  m_window->Sheet().setCurrentIndex(1);
  QPlainTextEdit* send = m_window->Sheet().TerminalPage().SendBox();
  const std::vector<std::pair<const char*, QWidget*>> controls = {
      {"Send box", send},
      {"preset list", m_window->Sheet().TerminalPage().Picker()},
      {"Execute", m_window->Sheet().TerminalPage().Control(ids::terminal::kExecute)},
      {"tab bar", m_window->Sheet().tabBar()},
      {"Update", m_window->UpdateButton()},
      {"Close", m_window->CloseButton()},
  };
  // Every key but the sequence itself (its second letter first, then the first one).
  const Qt::Key keys[] = {HiddenKeySequence::SecondKey(),
                          HiddenKeySequence::FirstKey(),
                          OtherLetter(),
                          Qt::Key_Space,
                          Qt::Key_Return,
                          Qt::Key_Tab,
                          Qt::Key_Down,
                          Qt::Key_PageDown};
  for (const auto& [what, control] : controls) {
    SCOPED_TRACE(what);
    KeyWitness witness(control);
    for (const Qt::Key key : keys) {
      QTest::keyClick(control, key, kCtrlAlt);
    }
    // A count of 0 means no Ctrl+Alt key reached the control at all.
    EXPECT_EQ(witness.presses, 0);
    // Without both modifiers keys arrive as ever.
    QTest::keyClick(control, Qt::Key_F12, Qt::ControlModifier);
    QTest::keyClick(control, Qt::Key_F12, Qt::AltModifier);
    EXPECT_EQ(witness.presses, 2);
  }
  // After all those keys the window is still open, the Send box got no text and the page did not
  // change.
  EXPECT_TRUE(m_window->isVisible());
  EXPECT_EQ(send->toPlainText(), "");
  EXPECT_EQ(m_window->Sheet().currentIndex(), 1);
}

TEST_F(ServicePagesTest, EveryControlOfTheServicePagesIsNamedForScreenReaders) {
  Open({.Modeless = true});
  // Both service pages are checked: the page window's object name is its template id, and each
  // focusable control directly on it needs a numeric object name and a non-blank accessible name.
  for (const PropertyPage* page : {static_cast<PropertyPage*>(&m_window->Sheet().TerminalPage()),
                                   static_cast<PropertyPage*>(&SettingsPage())}) {
    SCOPED_TRACE(page->Caption().toStdString());
    EXPECT_EQ(page->Window()->objectName(), QString::number(page->TemplateId()));
    for (QWidget* control : page->Window()->findChildren<QWidget*>()) {
      // Controls that never take focus, and those nested below another child, are not checked.
      if (control->focusPolicy() == Qt::NoFocus || control->parentWidget() != page->Window()) {
        continue;
      }
      SCOPED_TRACE(control->metaObject()->className());
      bool isNumber = false;
      control->objectName().toInt(&isNumber);
      EXPECT_TRUE(isNumber) << control->objectName().toStdString();
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
      ASSERT_NE(accessible, nullptr);
      EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
          << control->objectName().toStdString();
    }
  }
}

// Each change on the Settings page writes all six values and refreshes quietly, never
// starting an update; only the audible box, which a click or the space bar focuses, is heard.
TEST_F(ServicePagesTest, EachChangeOnTheSettingsPageStoresAllSixAndRefreshes) {
  // With the store's folder removed, the page must show every default.
  std::filesystem::remove_all(StoreFile().parent_path());
  OpenAsStored();
  ShowServicePages();
  m_window->Sheet().setCurrentIndex(2);
  // No store yet: the page shows the defaults.
  for (const int id : {sid::kModeless, sid::kReUpdate, sid::kAudible, sid::kBulk, sid::kFirmwareBox,
                       sid::kCommandBox}) {
    EXPECT_FALSE(Box(id)->isChecked()) << id;
  }
  EXPECT_EQ(Label(sid::kFirmwareName), "(Defaults)");
  EXPECT_EQ(Label(sid::kCommandName), "(Defaults)");
  EXPECT_FALSE(SettingsPage().Control(sid::kFirmwareBrowse)->isVisibleTo(m_window.get()));
  EXPECT_FALSE(SettingsPage().Control(sid::kCommandBrowse)->isVisibleTo(m_window.get()));
  EXPECT_FALSE(Box(sid::kSharedAccess)->isEnabled());
  // Opening the page found out whether the store can be written without making its folder:
  // run as root, that folder would otherwise outlive the package.
  EXPECT_FALSE(std::filesystem::exists(StoreFile().parent_path()));

  // These paths exist only as file dialog answers; the fixture hands out the queued m_choices one
  // per dialog opened.
  const std::string image = "/srv/firmware/images/image.hex";
  const std::string other = "/srv/firmware/v2/other.hex";
  const std::string script = "/srv/scripts/RV120.txt";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<QString> choices;  // answers of the file dialog it opens
    UpdaterSettings stored;
    bool quiet;
  };
  // Each helper builds a change: a mouse click, or focus plus the space bar, which toggles a check
  // box as a click does.
  const auto click = [this](int id) { return [this, id] { Click(id); }; };
  const auto space = [this](int id) {
    return [this, id] {
      Box(id)->setFocus();
      QTest::keyClick(Box(id), Qt::Key_Space);
    };
  };
  // The cases run in order and build on each other: each expected value is the previous one plus
  // that case's change.
  const std::vector<Case> cases = {
      {"Modeless on", click(sid::kModeless), {}, {.Modeless = true}, true},
      {"ReUpdate on", click(sid::kReUpdate), {}, {.ReUpdate = true, .Modeless = true}, true},
      {"audible on: heard",
       click(sid::kAudible),
       {},
       {.ReUpdate = true, .AudibleUpdate = true, .Modeless = true},
       false},
      {"bulk on with the space bar",
       space(sid::kBulk),
       {},
       {.ReUpdate = true, .AudibleUpdate = true, .BulkUpdate = true, .Modeless = true},
       true},
      {"custom firmware ticked and chosen",
       click(sid::kFirmwareBox),
       {QString::fromStdString(image)},
       {.ReUpdate = true,
        .AudibleUpdate = true,
        .BulkUpdate = true,
        .Modeless = true,
        .FirmwareFile = image},
       true},
      {"firmware browse cancelled: kept",
       click(sid::kFirmwareBrowse),
       {""},
       {.ReUpdate = true,
        .AudibleUpdate = true,
        .BulkUpdate = true,
        .Modeless = true,
        .FirmwareFile = image},
       true},
      {"firmware browse confirmed: replaced",
       click(sid::kFirmwareBrowse),
       {QString::fromStdString(other)},
       {.ReUpdate = true,
        .AudibleUpdate = true,
        .BulkUpdate = true,
        .Modeless = true,
        .FirmwareFile = other},
       true},
      {"initialization file ticked, browse cancelled: unticked again",
       click(sid::kCommandBox),
       {""},
       {.ReUpdate = true,
        .AudibleUpdate = true,
        .BulkUpdate = true,
        .Modeless = true,
        .FirmwareFile = other},
       true},
      {"initialization file ticked and chosen",
       click(sid::kCommandBox),
       {QString::fromStdString(script)},
       {.ReUpdate = true,
        .AudibleUpdate = true,
        .BulkUpdate = true,
        .Modeless = true,
        .FirmwareFile = other,
        .CommandFile = script},
       true},
      {"custom firmware unticked: forgotten",
       click(sid::kFirmwareBox),
       {},
       {.ReUpdate = true,
        .AudibleUpdate = true,
        .BulkUpdate = true,
        .Modeless = true,
        .CommandFile = script},
       true},
      {"audible off with the space bar",
       space(sid::kAudible),
       {},
       {.ReUpdate = true, .BulkUpdate = true, .Modeless = true, .CommandFile = script},
       false},
      {"all off",
       [&] {
         // Audible and the firmware file are already off here, so these four clicks bring every
         // option back to its default.
         for (const int id : {sid::kReUpdate, sid::kBulk, sid::kModeless, sid::kCommandBox}) {
           Click(id);
         }
       },
       {},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_choices.assign(c.choices.begin(), c.choices.end());
    m_fileRequests.clear();
    // Taken before the change so that at least one refresh can be seen to follow it.
    const int refreshes = m_window->RefreshCount();
    c.change();
    // Every queued answer must have been taken, so each change meant to open a file dialog did
    // open it.
    EXPECT_TRUE(m_choices.empty());
    EXPECT_EQ(m_window->Settings(), c.stored);
    EXPECT_EQ(Stored(), c.stored);
    const std::string text = jxtest::ReadFile(StoreFile());
    // Each key must start a line of the store, even at its default, so all six values are written
    // on every change.
    for (const char* name : {"ReUpdate=", "AudibleUpdate=", "BulkUpdate=", "Modeless=",
                             "FirmwareFile=", "CommandFile="}) {
      EXPECT_NE(text.find(std::string("\n") + name), std::string::npos) << name;
    }
    EXPECT_GT(m_window->RefreshCount(), refreshes);
    // Only the two audible cases refresh with sound; every change sets noAutoStart, so none of
    // them starts an update.
    EXPECT_EQ(m_window->LastRefresh().quiet, c.quiet);
    EXPECT_TRUE(m_window->LastRefresh().noAutoStart);
    // The boxes, the names and the "..." buttons follow the paths.
    EXPECT_EQ(Box(sid::kFirmwareBox)->isChecked(), !c.stored.FirmwareFile.empty());
    EXPECT_EQ(Box(sid::kCommandBox)->isChecked(), !c.stored.CommandFile.empty());
    EXPECT_EQ(SettingsPage().Control(sid::kFirmwareBrowse)->isVisibleTo(m_window.get()),
              !c.stored.FirmwareFile.empty());
    EXPECT_EQ(SettingsPage().Control(sid::kCommandBrowse)->isVisibleTo(m_window.get()),
              !c.stored.CommandFile.empty());
    // The label shows only the file name, so /srv/firmware/v2/other.hex shows as other.hex.
    EXPECT_EQ(Label(sid::kFirmwareName).toStdString(),
              c.stored.FirmwareFile.empty()
                  ? "(Defaults)"
                  : std::filesystem::path(c.stored.FirmwareFile).filename().string());
    EXPECT_EQ(Label(sid::kCommandName).toStdString(),
              c.stored.CommandFile.empty()
                  ? "(Defaults)"
                  : std::filesystem::path(c.stored.CommandFile).filename().string());
    // Every dialog opened is an Open dialog with no proposed name; a hex filter goes with the
    // suffix hex, a text filter with txt.
    for (const jxui::FileDialogRequest& request : m_fileRequests) {
      EXPECT_EQ(request.mode, jxui::FileDialogRequest::Mode::Open);
      EXPECT_TRUE(request.proposedName.isEmpty());
      const bool firmware = request.filter == "Hex Files (*.hex)";
      EXPECT_TRUE(firmware || request.filter == "Text Files (*.txt)")
          << request.filter.toStdString();
      EXPECT_EQ(request.defaultSuffix, firmware ? "hex" : "txt");
    }
    // The shared access box stays disabled throughout, and no change raises a message.
    EXPECT_FALSE(Box(sid::kSharedAccess)->isEnabled());
    EXPECT_TRUE(m_messages.empty());
  }
  // The pages stay until the key sequence hides them, whatever the options.
  EXPECT_TRUE(m_window->Sheet().ServicePagesShown());
}

TEST_F(ServicePagesTest, ThePageShowsTheOptionsAgainWhenItComesBack) {
  Open({.BulkUpdate = true, .CommandFile = "/srv/scripts/init.txt"});
  // Hiding and showing again makes the page show the options afresh, here with the bulk box and
  // the initialization file set.
  m_window->Sheet().ToggleServicePages();
  m_window->Sheet().ToggleServicePages();
  EXPECT_TRUE(Box(sid::kBulk)->isChecked());
  EXPECT_FALSE(Box(sid::kReUpdate)->isChecked());
  EXPECT_TRUE(Box(sid::kCommandBox)->isChecked());
  EXPECT_EQ(Label(sid::kCommandName), "init.txt");
  EXPECT_EQ(Label(sid::kFirmwareName), "(Defaults)");
}

TEST_F(ServicePagesTest, APathLongerThanTheStoreKeepsIsRefusedWhenChosen) {
  Open({.Modeless = true});
  // Both paths are ASCII, so characters are bytes: 1 + 382 = 383 bytes is kept, 1 + 383 = 384
  // bytes is refused with a message naming that size.
  const QString longest = "/" + QString(382, 'a');
  const QString tooLong = "/" + QString(383, 'a');
  m_choices = {tooLong};
  // A refused choice leaves the box unticked and nothing stored, just like a cancelled dialog.
  Click(sid::kFirmwareBox);
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_NE(m_messages[0].find("384 bytes"), std::string::npos) << m_messages[0];
  EXPECT_EQ(m_window->Settings().FirmwareFile, "");
  EXPECT_FALSE(Box(sid::kFirmwareBox)->isChecked());
  EXPECT_EQ(Stored().FirmwareFile, "");

  m_choices = {longest};
  Click(sid::kFirmwareBox);
  EXPECT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(Stored().FirmwareFile, longest.toStdString());
  // Refused again over a path that was kept: the kept one stays.
  m_choices = {tooLong};
  // Refused from the browse button while a path is kept: one more message, and the kept path and
  // its ticked box stay.
  Click(sid::kFirmwareBrowse);
  EXPECT_EQ(m_messages.size(), 2u);
  EXPECT_EQ(Stored().FirmwareFile, longest.toStdString());
  EXPECT_TRUE(Box(sid::kFirmwareBox)->isChecked());
}

TEST_F(ServicePagesTest, AStoreThatCannotBeWrittenIsSaidAndTheChangesHoldForTheRun) {
  // Writable: nothing is said.
  Open({.Modeless = true});
  EXPECT_FALSE(SettingsPage().StoreNotice()->isVisibleTo(m_window.get()));
  CloseWindow();

  // A plain file stands where the store's folder would be, so the store under it can never be
  // written.
  const std::filesystem::path blocker = m_state.Path() / "not-a-folder";
  jxtest::WriteFile(blocker, "");
  // The fixture opens the store through this hook, so OpenAsStored reads from and writes to the
  // blocked path.
  m_openStore = [file = QString::fromStdString((blocker / "JX740_Updater.ini").string())] {
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
  };
  OpenAsStored();
  ShowServicePages();
  m_window->Sheet().setCurrentIndex(2);
  EXPECT_TRUE(SettingsPage().StoreNotice()->isVisible());
  EXPECT_FALSE(SettingsPage().StoreNotice()->text().isEmpty());
  // The change still takes effect in the window for the run, while the notice stays shown.
  Click(sid::kReUpdate);
  EXPECT_TRUE(m_window->Settings().ReUpdate);
  EXPECT_TRUE(SettingsPage().StoreNotice()->isVisible());
  // Still a regular file: trying to store did not turn the blocker into a folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
}

TEST_F(ServicePagesTest, TickingTheAudibleBoxWhileUpToDatePlaysTheSoundOnce) {
  Plug("amp1", kBuiltInVersion);
  Open({.Modeless = true});
  ASSERT_TRUE(StatusIs("Updated"));
  m_window->Sheet().setCurrentIndex(2);
  // Reset after opening so only sounds from the clicks below are counted.
  m_sounds = 0;
  // Ticking the audible box while up to date plays the sound once; the ReUpdate clicks and the
  // unticking add none.
  Click(sid::kAudible);
  EXPECT_EQ(m_sounds, 1);
  // Other changes refresh quietly, with the audible option on.
  Click(sid::kReUpdate);
  Click(sid::kReUpdate);
  EXPECT_EQ(m_sounds, 1);
  Click(sid::kAudible);
  EXPECT_EQ(m_sounds, 1);
}

TEST_F(ServicePagesTest, ACustomFirmwareFileChosenOnThePageIsTheOneProgrammedNext) {
  const std::string custom = "2026.01.05.1000";
  const std::filesystem::path image = WriteImage(custom);
  Plug("amp1", kOlder);
  Open({.Modeless = true});
  ASSERT_TRUE(StatusIs("Not Updated"));
  ASSERT_EQ(Shown(ids::kAvailable), kBuiltInVersion);
  m_window->Sheet().setCurrentIndex(2);
  m_choices = {QString::fromStdString(image.string())};
  // Ticking the box opens the dialog, which takes the queued custom image; Available then shows
  // its version instead of the built-in one.
  Click(sid::kFirmwareBox);
  EXPECT_EQ(Shown(ids::kAvailable).toStdString(), custom);
  // Choosing it did not start anything.
  EXPECT_EQ(m_window->Device().State(), DeviceState::AppMode);
  m_window->UpdateButton()->click();
  ASSERT_TRUE(StatusIs("Updated")) << Shown(ids::kStatus).toStdString();
  EXPECT_EQ(m_simulator->Status("amp1")->firmwareVersion, custom);
  // Index 0 again after the update: pressing Update brings the Firmware page forward.
  EXPECT_EQ(m_window->Sheet().currentIndex(), 0);  // Update shows the firmware page

  // It is stored, so the next run uses it too.
  CloseWindow();
  OpenAsStored();
  // The stored choice carries over: the new window offers the custom version, which the amplifier
  // now has, so it is up to date.
  EXPECT_EQ(Shown(ids::kAvailable).toStdString(), custom);
  EXPECT_TRUE(StatusIs("Updated"));
}

TEST_F(ServicePagesTest, ACustomInitializationFileChosenOnThePageRunsAfterTheUpdate) {
  const std::filesystem::path commands = m_state.Path() / "init.txt";
  std::ofstream(commands) << "$SEE:1\r\n$SVI:2:05\r\n";
  Plug("amp1", kOlder);
  Open({.Modeless = true});
  ASSERT_TRUE(StatusIs("Not Updated"));
  m_window->Sheet().setCurrentIndex(2);
  m_choices = {QString::fromStdString(commands.string())};
  Click(sid::kCommandBox);
  EXPECT_EQ(Label(sid::kCommandName), "init.txt");
  // Nothing from the file has been sent yet; its commands go out only after the update.
  EXPECT_FALSE(Contains(Received("amp1"), "$SVI:2:05"));
  m_window->UpdateButton()->click();
  ASSERT_TRUE(StatusIs("Updated"));
  EXPECT_TRUE(Contains(Received("amp1"), "$SVI:2:05"));
  // The simulator's second input level reads 5 after the update.
  EXPECT_EQ(m_simulator->Status("amp1")->current.inputLevel[1], 5);
}

}  // namespace
}  // namespace jx

namespace jx {
namespace {

// The program runs the window modally: a change on the Settings page must not end that run.
TEST_F(ServicePagesTest, ChangingTheOptionsKeepsTheModalWindowRunning) {
  Open({.ReUpdate = true});
  m_window->Sheet().setCurrentIndex(2);
  std::vector<bool> topmost;
  // A zero-delay timer runs inside the loop that exec starts, so the clicks happen while the
  // window is modal.
  QTimer::singleShot(0, m_window.get(), [&] {
    for (int i = 0; i < 2; ++i) {
      // Opened with Modeless off: the first click turns it on and the window loses the stay-on-top
      // hint, the second turns it off and gets it back.
      QTest::mouseClick(m_window->Sheet().SettingsPage().Control(sid::kModeless), Qt::LeftButton);
      topmost.push_back(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }
    // Ended only now, from the modal loop: had the clicks ended it, it would have returned.
    QTimer::singleShot(0, m_window.get(), [&] { m_window->done(42); });
  });
  // 42 comes back only if the loop was still running when done(42) was called.
  EXPECT_EQ(m_window->exec(), 42);
  EXPECT_EQ(topmost, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace jx

namespace jx {
namespace {

// Tab goes round the tab bar, the shown page's controls and the window's buttons.
TEST_F(ServicePagesTest, TabMovesAcrossThePageAndTheButtons) {
  Plug("amp1", kOlder);
  Open({.Modeless = true});
  ASSERT_TRUE(StatusIs("Not Updated"));
  // Run twice, the second time after hiding and showing the pages, so the Settings page's place in
  // the Tab order is checked again after that.
  for (const bool toggledBack : {false, true}) {
    SCOPED_TRACE(toggledBack ? "after the pages were hidden and shown again" : "at first");
    if (toggledBack) {
      m_window->Sheet().ToggleServicePages();
      m_window->Sheet().ToggleServicePages();
    }
    m_window->Sheet().setCurrentIndex(2);
    m_window->CloseButton()->setFocus();
    std::set<QWidget*> reached;
    // 30 presses are enough to go round; the set records each widget reached, so each count below
    // is 1 if reached and 0 if not.
    for (int i = 0; i < 30; ++i) {
      QWidget* focus = m_window->focusWidget();
      reached.insert(focus);
      QTest::keyClick(focus, Qt::Key_Tab);
    }
    for (const int id : {sid::kModeless, sid::kReUpdate, sid::kAudible, sid::kBulk,
                         sid::kFirmwareBox, sid::kCommandBox}) {
      EXPECT_EQ(reached.count(SettingsPage().Control(id)), 1u) << id;
    }
    EXPECT_EQ(reached.count(m_window->UpdateButton()), 1u);
    EXPECT_EQ(reached.count(m_window->CloseButton()), 1u);
    EXPECT_EQ(reached.count(m_window->Sheet().tabBar()), 1u);
    // The shared access box is disabled, so Tab passes over it.
    EXPECT_EQ(reached.count(SettingsPage().Control(sid::kSharedAccess)), 0u);  // disabled
  }
}

}  // namespace
}  // namespace jx
