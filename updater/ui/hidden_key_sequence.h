// The hidden key sequence that shows and hides the service pages: with Ctrl and Alt held, the
// first letter once and then the second letter. While Ctrl and Alt are held every key press in
// the filter's part of the window is taken, so that no control acts on it. Each filter keeps
// its own count: the sheet's for keys aimed at its pages, the window's for the others.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace jx {

class HiddenKeySequence : public QObject {
  Q_OBJECT

 public:
  // Filters the key presses aimed at `scope` and the widgets inside it, except those inside
  // `excluded` (may be null), and calls `onSequence` when the sequence is complete.
  HiddenKeySequence(QWidget* scope, QWidget* excluded, std::function<void()> onSequence);

  // The letters of the sequence, set when the program is built.
  static Qt::Key FirstKey();
  static Qt::Key SecondKey();
  // Presses of the first letter counted so far (tests).
  uint8_t Count() const { return m_count; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool InScope(QObject* target) const;

  QPointer<QWidget> m_scope;
  QPointer<QWidget> m_excluded;
  std::function<void()> m_onSequence;
  uint8_t m_count = 0;
};

}  // namespace jx
