// The link's notices turned into the console's events: a new line posts a drain (at most one
// waiting), an answered command is shown at once on the sending thread, and a close asks for
// one status refresh.
#pragma once

#include "console_replies.h"
#include "link_listener.h"

namespace korvane {

class ConsoleListener : public LinkListener {
 public:
  explicit ConsoleListener(ConsoleReplies& replies) : m_replies(replies) {}

  void LineReceived() override { m_replies.LineNotice(); }
  void CommandAcked() override { m_replies.ShowLastCommand(); }
  void RefreshRequested() override { m_replies.RequestStatusRefresh(); }

 private:
  ConsoleReplies& m_replies;
};

}  // namespace korvane
