#include "dialog_units.h"

#include <QFontMetrics>

namespace jxui {

namespace {

// Rounds units * base / divisor to the nearest pixel, as template layout does.
int Scale(int units, int base, int divisor) {
  const long long product = static_cast<long long>(units) * base;
  const long long half = divisor / 2;
  return static_cast<int>(product >= 0 ? (product + half) / divisor : (product - half) / divisor);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& dialogFont) {
  const QFontMetrics metrics(dialogFont);
  // The average width of the 52 letters, rounded half up, as dialog templates measure it.
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  m_baseWidth = std::max(1, (letters / 26 + 1) / 2);
  m_baseHeight = std::max(1, metrics.height());
}

int DialogUnits::X(int units) const {
  return Scale(units, m_baseWidth, 4);
}

int DialogUnits::Y(int units) const {
  return Scale(units, m_baseHeight, 8);
}

QRect DialogUnits::ToPixels(const QRect& units) const {
  // Edges are converted, not sizes, so that neighbouring controls meet as in the template.
  const int left = X(units.x());
  const int top = Y(units.y());
  return QRect(left, top, X(units.x() + units.width()) - left, Y(units.y() + units.height()) - top);
}

QSize DialogUnits::ToPixels(const QSize& units) const {
  return QSize(X(units.width()), Y(units.height()));
}

QFont FontOfPoints(const QFont& base, int points, QFont::Weight weight) {
  QFont font(base);
  font.setPointSize(points);
  font.setWeight(weight);
  return font;
}

}  // namespace jxui
