#include "text_colour.h"

#include <algorithm>
#include <cmath>

namespace jxui {

namespace {

// The relative luminance of an sRGB colour.
double Luminance(const QColor& colour) {
  const auto linear = [](double channel) {
    // Undoes the sRGB curve: low channels are linear below 0.04045, the rest follow the 2.4 power.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

}  // namespace

double ContrastRatio(const QColor& first, const QColor& second) {
  const double a = Luminance(first);
  const double b = Luminance(second);
  // The 0.05 keeps black from dividing by zero: white on black gives (1 + 0.05) / (0 + 0.05) = 21.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor TextColour(const QPalette& palette, const QColor& onLight, const QColor& onDark) {
  const QColor window = palette.color(QPalette::Window);
  // Picks the shade with the greater contrast against the window colour; on a tie onLight wins.
  return ContrastRatio(onDark, window) > ContrastRatio(onLight, window) ? onDark : onLight;
}

}  // namespace jxui
