// The desk as a person sees it, where a pixel rule is the behaviour: which end of a fader the
// coloured fill runs from, a status text that does not move when its second line appears, the
// unit beside each level box, and a desk that scrolls in a window on a screen too small for it.
#include <QImage>
#include <QPalette>
#include <QScrollBar>
#include <string>

#include <QScreen>
#include <QTest>

#include "console_fixture.h"
#include "console_ids.h"

namespace consoletest {
namespace {

// Rows of the fader's middle column painted in the fill colour, counted in its upper and
// lower half.
struct FillRows {
  int upper = 0;
  int lower = 0;
};

FillRows FillOf(jxui::Fader* fader) {
  const QImage image = fader->grab().toImage();
  const QRgb fill = fader->palette().color(QPalette::Active, QPalette::Highlight).rgb();
  FillRows rows;
  const int x = image.width() / 2;
  for (int y = 0; y < image.height(); ++y) {
    if (image.pixel(x, y) == fill) {
      (y < image.height() / 2 ? rows.upper : rows.lower) += 1;
    }
  }
  return rows;
}

class DeskLookTest : public ConsoleTest {
 protected:
  void SetUp() override { StartConsole("No Device Connected"); }
};

TEST_F(DeskLookTest, LevelsFillFromTheBottomAndTonesFromTheirCentre) {
  struct Case {
    const char* label;
    bool band;
    int position;
    bool upperFilled;
    bool lowerFilled;
  };
  const Case cases[] = {
      {"0 dB: full", false, 0, true, true},
      {"-32 dB: the lower part", false, 16, false, true},
      {"-72 dB: empty", false, 22, false, false},
      {"+10 dB: from the centre up", true, 0, true, false},
      {"flat: empty", true, 5, false, false},
      {"-10 dB: from the centre down", true, 10, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    jxui::Fader* fader = c.band ? View().BandFader(2) : View().InputFader(1);
    if (c.band) {
      View().SetBand(2, c.position);
    } else {
      View().SetInputLevel(1, c.position);
    }
    const FillRows rows = FillOf(fader);
    EXPECT_EQ(rows.upper > 2, c.upperFilled) << rows.upper;
    EXPECT_EQ(rows.lower > 2, c.lowerFilled) << rows.lower;
  }
}

// The first row with ink in the status text.
int FirstInkRow(QLabel* label) {
  const QImage image = label->grab().toImage();
  const QRgb background = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != background) {
        return y;
      }
    }
  }
  return -1;
}

TEST_F(DeskLookTest, TheStatusTextKeepsItsFirstLineWhenASecondAppears) {
  QLabel* status = View().Text(korvane::ids::kStatus);
  status->setText(QStringLiteral("KT210 Device Connected"));
  const int oneLine = FirstInkRow(status);
  status->setText(QStringLiteral("KT210 Device Connected\nFIRMWARE UPDATE NEEDED"));
  const int twoLines = FirstInkRow(status);
  ASSERT_GE(oneLine, 0);
  EXPECT_EQ(twoLines, oneLine);
}

// "dB" stands beside each level box, whole, inside its strip's frame and clear of the box,
// which keeps room for its longest value; it goes with its strip.
TEST_F(DeskLookTest, EachLevelBoxHasItsUnitBesideItUncut) {
  for (const bool input : {true, false}) {
    for (int strip = 0; strip < 6; ++strip) {
      SCOPED_TRACE((input ? "input " : "output ") + std::to_string(strip + 1));
      QLabel* unit = input ? View().InputUnit(strip) : View().OutputUnit(strip);
      QLabel* box = input ? View().InputLevelText(strip) : View().OutputLevelText(strip);
      QGroupBox* group = input ? View().InputGroup(strip) : View().OutputGroup(strip);
      ASSERT_NE(unit, nullptr);
      EXPECT_EQ(unit->text(), "dB");
      EXPECT_TRUE(unit->isVisibleTo(m_console.get()));
      EXPECT_GE(unit->contentsRect().width(), unit->fontMetrics().horizontalAdvance("dB"));
      EXPECT_GE(box->contentsRect().width(), box->fontMetrics().horizontalAdvance("-72"));
      EXPECT_FALSE(unit->geometry().intersects(box->geometry()));
      EXPECT_GT(unit->geometry().left(), box->geometry().right());
      // Inside the frame's 1-pixel line.
      EXPECT_TRUE(group->geometry().adjusted(1, 1, -1, -1).contains(unit->geometry()))
          << group->geometry().right() << " " << unit->geometry().right();
      EXPECT_EQ(unit->y(), box->y());
    }
  }
  View().ShowInputStrip(5, false);
  EXPECT_FALSE(View().InputUnit(5)->isVisibleTo(m_console.get()));
}

// On the small screen the window fits the screen and the desk scrolls in it, laid out as
// ever; back on a large screen it is the fixed-size window with no scroll bar again.
TEST_F(DeskLookTest, TheDeskScrollsOnlyOnAScreenTooSmallForIt) {
  m_console->move(100, 100);
  m_console->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_console.get()));
  QScrollArea* area = m_console->DeskArea();
  QWidget* desk = area->widget();
  const QSize whole = m_console->size();
  const QRect fader = View().InputFader(2)->geometry();
  const auto barsShown = [&] {
    return std::pair{area->horizontalScrollBar()->isVisible(),
                     area->verticalScrollBar()->isVisible()};
  };
  const auto checkWhole = [&] {
    EXPECT_FALSE(m_console->Scrolling());
    EXPECT_EQ(m_console->size(), whole);
    EXPECT_EQ(m_console->minimumSize(), m_console->maximumSize()) << "not of fixed size";
    EXPECT_EQ(barsShown(), std::pair(false, false));
    EXPECT_EQ(area->viewport()->size(), desk->size());
  };
  checkWhole();

  const QRect small = QGuiApplication::screens().at(2)->availableGeometry();
  m_console->move(small.topLeft() + QPoint(10, 10));
  ASSERT_TRUE(PumpUntil([&] { return m_console->Scrolling(); }));
  EXPECT_LE(m_console->width(), small.width());
  EXPECT_LE(m_console->height(), small.height());
  ASSERT_TRUE(PumpUntil([&] { return barsShown() == std::pair(true, true); }));
  EXPECT_EQ(View().InputFader(2)->geometry(), fader);
  // The desk's far corner can be brought into view.
  area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  EXPECT_EQ(desk->mapTo(area->viewport(), QPoint(desk->width(), desk->height())),
            QPoint(area->viewport()->width(), area->viewport()->height()));

  m_console->move(100, 100);
  ASSERT_TRUE(PumpUntil([&] { return !m_console->Scrolling(); }));
  PumpAWhile();
  checkWhole();
}

// Only the direction that does not fit scrolls, where the screen has room for the bar; the
// window's frame counts.
TEST_F(DeskLookTest, OnlyTheDirectionThatDoesNotFitScrolls) {
  m_console->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_console.get()));
  const QSize whole = m_console->size();
  const QMargins frame = m_console->windowHandle()->frameMargins();
  const QSize framed = whole.grownBy(frame);
  QScrollArea* area = m_console->DeskArea();
  struct Case {
    const char* name;
    QSize screen;
    bool horizontal;
    bool vertical;
  } cases[] = {{"too short", framed + QSize(100, -100), false, true},
               {"too narrow", framed + QSize(-100, 100), true, false},
               {"both", framed - QSize(100, 100), true, true},
               // No room beside the desk for the vertical bar: both scroll.
               {"short by its frame", framed - QSize(0, 1), true, true},
               {"fits", framed, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_console->FitTo(QRect(QPoint(0, 0), c.screen));
    EXPECT_TRUE(PumpUntil([&] {
      return area->horizontalScrollBar()->isVisible() == c.horizontal &&
             area->verticalScrollBar()->isVisible() == c.vertical;
    }));
    EXPECT_LE(m_console->frameGeometry().width(), c.screen.width());
    EXPECT_LE(m_console->frameGeometry().height(), c.screen.height());
  }
  EXPECT_EQ(m_console->size(), whole);
}

}  // namespace
}  // namespace consoletest
