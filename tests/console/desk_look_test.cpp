// The desk as a person sees it, where a pixel rule is the behaviour: which end of a fader the
// coloured fill runs from, and a status text that does not move when its second line appears.
#include <QImage>
#include <QPalette>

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

}  // namespace
}  // namespace consoletest
