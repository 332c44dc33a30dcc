// Message boxes go through one seam, so that tests answer them and read their texts instead of
// being stopped by a modal window.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

namespace jxui {

struct MessageRequest {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::Warning;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};

using MessageHandler =
    std::function<QMessageBox::StandardButton(QWidget* parent, const MessageRequest& request)>;

// Replaces how messages are shown (an empty handler: the real message box) and returns the
// handler that was in place. Window thread only.
MessageHandler SetMessageHandler(MessageHandler handler);

// Shows the message (modal) and returns the button chosen.
QMessageBox::StandardButton ShowMessage(QWidget* parent, const MessageRequest& request);

}  // namespace jxui
