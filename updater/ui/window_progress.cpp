#include "window_progress.h"

#include <QCoreApplication>

namespace jx {

void WindowProgress::SetRange(int minimum, int maximum) {
  m_bar->setRange(minimum, maximum);
}

void WindowProgress::SetPosition(int position) {
  m_bar->setValue(position);
  PaintPending();
}

void WindowProgress::Step() {
  m_bar->setValue(m_bar->value() + 1);
  PaintPending();
}

void WindowProgress::SetVisible(bool visible) {
  m_bar->setVisible(visible);
  // The strip under the bar (or the bar itself) is painted now, not after programming.
  PaintPending();
}

void WindowProgress::PaintPending() {
  // The bar now (a requested update would wait for the window system's next frame, a page
  // later), then whatever else the window system asks to have painted.
  m_bar->repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace jx
