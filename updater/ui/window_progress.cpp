#include "window_progress.h"

namespace jx {

void WindowProgress::SetRange(int minimum, int maximum) {
  m_bar->setRange(minimum, maximum);
}

void WindowProgress::SetPosition(int position) {
  m_bar->setValue(position);
  m_bar->repaint();
}

void WindowProgress::Step() {
  m_bar->setValue(m_bar->value() + 1);
  m_bar->repaint();
}

void WindowProgress::SetVisible(bool visible) {
  m_bar->setVisible(visible);
  // The strip under the bar (or the bar itself) is painted now, not after programming.
  if (QWidget* window = m_bar->window()) {
    window->repaint();
  }
}

}  // namespace jx
