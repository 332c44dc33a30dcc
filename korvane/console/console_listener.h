// The link's notices turned into the console's events: a new line posts a drain (at most one
// waiting), an answered command is shown at once on the sending thread, a close asks for
// one status refresh, and amplifiers this user may not open post the access notice, which
// the window shows after the scan (never from inside it).
#pragma once

#include <QCoreApplication>
#include <QEvent>

#include "console_ids.h"
#include "console_replies.h"
#include "link_listener.h"

namespace korvane {

class ConsoleListener : public jx::amplifier::LinkListener {
 public:
  ConsoleListener(ConsoleReplies& replies, QObject* window)
      : m_replies(replies), m_window(window) {}

  void LineReceived() override { m_replies.LineNotice(); }
  void CommandAcked() override { m_replies.ShowLastCommand(); }
  void RefreshRequested() override { m_replies.RequestStatusRefresh(); }
  void AccessDenied(uint32_t count) override {
    QCoreApplication::postEvent(m_window, new AccessDeniedEvent(count));
  }

  class AccessDeniedEvent : public QEvent {
   public:
    explicit AccessDeniedEvent(uint32_t count) : QEvent(ids::kAccessDeniedEvent), m_count(count) {}
    uint32_t Count() const { return m_count; }

   private:
    uint32_t m_count = 0;
  };

 private:
  ConsoleReplies& m_replies;
  QObject* m_window;
};

}  // namespace korvane
