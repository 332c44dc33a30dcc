// Where the updater window's failures are shown. Normally each is a message box with no
// owner and a single OK button, and the update waits for it to be closed. On a production
// line (bulk mode) nothing may wait for a click: the messages go to one small window that stays
// open beside the updater window, newest first, each line naming the amplifier it is about,
// and the next amplifier is handled meanwhile.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

#include "message_sink.h"

namespace jx {

class WindowMessages : public MessageSink {
 public:
  explicit WindowMessages(QWidget* window) : m_window(window) {}

  // Bulk mode: messages no longer wait for a click.
  void SetModeless(bool modeless) { m_modeless = modeless; }
  void ShowMessage(std::string_view caption, std::string_view text) override;
  // Shown the same way, but no failure of an update: LastText stays as it was. A notice is
  // about no amplifier in particular.
  void ShowNotice(std::string_view caption, std::string_view text);

  // The amplifier that the next messages are about ("amp1 KT260": link name and model);
  // bulk mode's lines begin with it.
  void SetSubject(std::string subject) { m_subject = std::move(subject); }
  // While held, messages are taken (LastText follows them) but shown only by Release, in
  // order: an attempt's end is recorded before a message box waits for its click.
  void Hold() { m_held = true; }
  void Release();

  // The text of the last message shown since ForgetLast (for the update history).
  const std::string& LastText() const { return m_last; }
  void ForgetLast() { m_last.clear(); }
  // The window that collects bulk mode's messages; null until the first one.
  QDialog* ModelessBox() const { return m_box.data(); }
  // Its messages, newest first, one a line, each after the time it came.
  QString ModelessText() const;

  static constexpr int kModelessLines = 50;

 private:
  struct Held {
    std::string caption;
    std::string text;
    std::string subject;
  };
  void Show(const Held& message);
  void MakeBox();
  void PlaceBox();

  QWidget* m_window;
  bool m_modeless = false;
  std::string m_last;
  std::string m_subject;
  bool m_held = false;
  std::vector<Held> m_waiting;  // taken while held
  QPointer<QDialog> m_box;
  QPlainTextEdit* m_list = nullptr;  // inside m_box
};

}  // namespace jx
