// Coloured texts (a status in green, a warning in red) that stay readable whatever the
// desktop's palette: each colour comes in a shade for light windows and one for dark windows.
#pragma once

#include <QColor>
#include <QPalette>

namespace jxui {

// The contrast of two colours as the accessibility guidelines measure it, from 1 (the same
// luminance) to 21 (black on white); text wants 4.5 at least.
double ContrastRatio(const QColor& first, const QColor& second);

// Of `onLight` and `onDark`, the one that stands out more from the palette's window
// background: the light shade on a dark desktop, the dark shade on a light one.
QColor TextColour(const QPalette& palette, const QColor& onLight, const QColor& onDark);

}  // namespace jxui
