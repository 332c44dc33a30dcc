// The sheet's service pages: when they show, the hidden key sequence that shows and hides
// them, and how the keyboard reaches their controls (the Settings page's options are tested in
// settings_page_test.cpp).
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

#include "service_pages_fixture.h"

namespace jx {
namespace {

using test::kBuiltInVersion;
using test::kOlder;
using test::PumpUntil;
using test::ServicePagesTest;
namespace sid = ids::settings;

constexpr Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;

using test::Contains;

// A letter that is in neither place of the sequence.
Qt::Key OtherLetter() {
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
  explicit KeyWitness(QWidget* control) { control->installEventFilter(this); }
  int presses = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key != Qt::Key_Control && key != Qt::Key_Alt) {
        ++presses;
      }
    }
    return false;
  }
};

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
    EXPECT_EQ(Tabs(), settings.AllDefault() ? QStringList{"Firmware"}
                                            : QStringList({"Firmware", "Commands", "Settings"}));
    EXPECT_EQ(m_window->Sheet().currentIndex(), 0);
    EXPECT_EQ(m_window->Settings(), settings);
    CloseWindow();
  }
  // No store at all is all default.
  std::filesystem::remove(StoreFile());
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
  EXPECT_EQ(m_window->Sheet().InputPage().Caption(), "Input");
  EXPECT_EQ(m_window->Sheet().OutputPage().Caption(), "Output");
  EXPECT_EQ(m_window->Sheet().MixerPage().Caption(), "Mixer");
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
    if (key == 0) {
      QTest::keyClick(target, Qt::Key_Home);
    } else {
      QTest::keyClick(target, static_cast<Qt::Key>(key), kCtrlAlt);
    }
  }
}

TEST_F(ServicePagesTest, TheHiddenSequenceTogglesFromAPageAndFromTheButtons) {
  const int first = HiddenKeySequence::FirstKey();
  const int second = HiddenKeySequence::SecondKey();
  const int other = OtherLetter();
  struct Case {
    const char* what;
    std::vector<int> keys;
    bool toggles;
  };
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
        m_window->Sheet().setCurrentIndex(shownBefore ? 2 : 0);
        QWidget* widget = target();
        if (widget == nullptr) {
          continue;  // the page's control is only there while the pages are
        }
        Press(widget, {other});  // start from a count of 0
        Press(widget, c.keys);
        QCoreApplication::processEvents();
        EXPECT_EQ(m_window->Sheet().ServicePagesShown(), c.toggles != shownBefore);
      }
    }
  }
}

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
  Press(m_window->UpdateButton(), {HiddenKeySequence::FirstKey()});
  Press(onPage, {OtherLetter(), HiddenKeySequence::SecondKey()});
  EXPECT_TRUE(m_window->Sheet().ServicePagesShown());
  EXPECT_EQ(m_window->KeySequence().Count(), 1);
  EXPECT_EQ(m_window->Sheet().KeySequence().Count(), 0);
  Press(m_window->UpdateButton(), {HiddenKeySequence::SecondKey()});
  EXPECT_FALSE(m_window->Sheet().ServicePagesShown());
}

TEST_F(ServicePagesTest, NoKeyPressedWithCtrlAndAltReachesAControl) {
  Open({.Modeless = true});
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
    EXPECT_EQ(witness.presses, 0);
    // Without both modifiers keys arrive as ever.
    QTest::keyClick(control, Qt::Key_F12, Qt::ControlModifier);
    QTest::keyClick(control, Qt::Key_F12, Qt::AltModifier);
    EXPECT_EQ(witness.presses, 2);
  }
  EXPECT_TRUE(m_window->isVisible());
  EXPECT_EQ(send->toPlainText(), "");
  EXPECT_EQ(m_window->Sheet().currentIndex(), 1);
}

TEST_F(ServicePagesTest, EveryControlOfTheServicePagesIsNamedForScreenReaders) {
  Open({.Modeless = true});
  for (const PropertyPage* page : {static_cast<PropertyPage*>(&m_window->Sheet().TerminalPage()),
                                   static_cast<PropertyPage*>(&SettingsPage())}) {
    SCOPED_TRACE(page->Caption().toStdString());
    EXPECT_EQ(page->Window()->objectName(), QString::number(page->TemplateId()));
    for (QWidget* control : page->Window()->findChildren<QWidget*>()) {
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

}  // namespace
}  // namespace jx

namespace jx {
namespace {

// The program runs the window modally: a change on the Settings page must not end that run.
TEST_F(ServicePagesTest, ChangingTheOptionsKeepsTheModalWindowRunning) {
  Open({.ReUpdate = true});
  m_window->Sheet().setCurrentIndex(2);
  std::vector<bool> topmost;
  QTimer::singleShot(0, m_window.get(), [&] {
    for (int i = 0; i < 2; ++i) {
      QTest::mouseClick(m_window->Sheet().SettingsPage().Control(sid::kModeless), Qt::LeftButton);
      topmost.push_back(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }
    // Ended only now, from the modal loop: had the clicks ended it, it would have returned.
    QTimer::singleShot(0, m_window.get(), [&] { m_window->done(42); });
  });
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
  for (const bool toggledBack : {false, true}) {
    SCOPED_TRACE(toggledBack ? "after the pages were hidden and shown again" : "at first");
    if (toggledBack) {
      m_window->Sheet().ToggleServicePages();
      m_window->Sheet().ToggleServicePages();
    }
    m_window->Sheet().setCurrentIndex(2);
    m_window->CloseButton()->setFocus();
    std::set<QWidget*> reached;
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
    EXPECT_EQ(reached.count(SettingsPage().Control(sid::kSharedAccess)), 0u);  // disabled
  }
}

}  // namespace
}  // namespace jx
