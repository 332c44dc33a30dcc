// Dialog units: the coordinates window templates are written in. A horizontal unit is a quarter
// of the dialog font's average character width and a vertical unit an eighth of its height, so
// a window laid out in them grows and shrinks with the desktop's font and scaling.
#pragma once

#include <QFont>
#include <QRect>

namespace jxui {

class DialogUnits {
 public:
  // The units of `dialogFont`, measured with its real metrics.
  explicit DialogUnits(const QFont& dialogFont);
  // Units given directly in pixels per 4 horizontal and per 8 vertical units (tests).
  DialogUnits(int baseWidth, int baseHeight) : m_baseWidth(baseWidth), m_baseHeight(baseHeight) {}

  int X(int units) const;
  int Y(int units) const;
  QRect ToPixels(const QRect& units) const;
  QSize ToPixels(const QSize& units) const;

  int BaseWidth() const { return m_baseWidth; }
  int BaseHeight() const { return m_baseHeight; }

 private:
  int m_baseWidth = 6;
  int m_baseHeight = 13;
};

// `base` at `points` points with `weight` (QFont::Normal, QFont::Bold), same family and style.
QFont FontOfPoints(const QFont& base, int points, QFont::Weight weight);

}  // namespace jxui
