#include "hidden_key_sequence.h"

#include <QApplication>
#include <QKeyEvent>

#ifndef JX_SERVICE_KEY_FIRST
#error "JX_SERVICE_KEY_FIRST and JX_SERVICE_KEY_SECOND name the letters of the hidden sequence"
#endif

namespace jx {

namespace {

constexpr bool IsLetter(char c) {
  return c >= 'A' && c <= 'Z';
}
static_assert(IsLetter(JX_SERVICE_KEY_FIRST) && IsLetter(JX_SERVICE_KEY_SECOND) &&
                  JX_SERVICE_KEY_FIRST != JX_SERVICE_KEY_SECOND,
              "the hidden sequence is two different capital letters");

bool IsModifierKey(int key) {
  switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Shift:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
      return true;
    default:
      return false;
  }
}

}  // namespace

Qt::Key HiddenKeySequence::FirstKey() {
  return static_cast<Qt::Key>(Qt::Key_A + (JX_SERVICE_KEY_FIRST - 'A'));
}

Qt::Key HiddenKeySequence::SecondKey() {
  return static_cast<Qt::Key>(Qt::Key_A + (JX_SERVICE_KEY_SECOND - 'A'));
}

HiddenKeySequence::HiddenKeySequence(QWidget* scope, QWidget* excluded,
                                     std::function<void()> onSequence)
    : QObject(scope), m_scope(scope), m_excluded(excluded), m_onSequence(std::move(onSequence)) {
  // Keys go to the widget with the focus, so the filter watches them where they arrive.
  qApp->installEventFilter(this);
}

bool HiddenKeySequence::InScope(QObject* target) const {
  if (m_scope == nullptr || !target->isWidgetType()) {
    return false;
  }
  // A drop-down list's open list is a window of its own, still part of its control.
  for (auto* widget = static_cast<QWidget*>(target); widget != nullptr;
       widget = widget->parentWidget()) {
    if (widget == m_excluded) {
      return false;
    }
    if (widget == m_scope) {
      return true;
    }
    if (widget->isWindow() && widget->windowType() != Qt::Popup) {
      return false;
    }
  }
  return false;
}

bool HiddenKeySequence::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) {
    return false;
  }
  const auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers held = key->modifiers();
  if (!held.testFlag(Qt::ControlModifier) || !held.testFlag(Qt::AltModifier) ||
      !InScope(watched)) {
    return false;
  }
  // Taken and accepted, so that it does not travel on to the control's parents either. A
  // shortcut override claimed here keeps any shortcut from acting; its key press follows.
  event->accept();
  if (type == QEvent::ShortcutOverride) {
    return true;
  }
  if (IsModifierKey(key->key())) {
    return true;  // pressing Ctrl and Alt themselves is not part of the sequence
  }
  if (m_count == 1 && key->key() == SecondKey()) {
    m_count = 0;
    if (m_onSequence) {
      m_onSequence();
    }
  } else if (key->key() == FirstKey()) {
    // Two or more presses stay "too many" however many follow.
    m_count = m_count < 2 ? m_count + 1 : 2;
  } else {
    m_count = 0;
  }
  return true;
}

}  // namespace jx
