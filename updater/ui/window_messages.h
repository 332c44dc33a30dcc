// Where the updater window's failures are shown. Normally each is a message box with no
// owner and a single OK button, and the update waits for it to be closed. On a production
// line (bulk mode) nothing may wait for a click: the messages go to one box that stays open
// beside the window, newest first, and the next amplifier is handled meanwhile.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <string>
#include <string_view>

#include "message_sink.h"

namespace jx {

class WindowMessages : public MessageSink {
 public:
  explicit WindowMessages(QWidget* window) : m_window(window) {}

  // Bulk mode: messages no longer wait for a click.
  void SetModeless(bool modeless) { m_modeless = modeless; }
  void ShowMessage(std::string_view caption, std::string_view text) override;

  // The text of the last message shown since ForgetLast (for the update history).
  const std::string& LastText() const { return m_last; }
  void ForgetLast() { m_last.clear(); }
  // The box that collects bulk mode's messages; null until the first one.
  QMessageBox* ModelessBox() const { return m_box.data(); }

  static constexpr int kModelessLines = 8;

 private:
  QWidget* m_window;
  bool m_modeless = false;
  std::string m_last;
  QPointer<QMessageBox> m_box;
};

}  // namespace jx
