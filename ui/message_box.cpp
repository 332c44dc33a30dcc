#include "message_box.h"

#include <utility>

namespace jxui {

namespace {

MessageHandler& Handler() {
  static MessageHandler handler;
  return handler;
}

}  // namespace

MessageHandler SetMessageHandler(MessageHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

QMessageBox::StandardButton ShowMessage(QWidget* parent, const MessageRequest& request) {
  if (Handler()) {
    return Handler()(parent, request);
  }
  QMessageBox box(request.icon, request.title, request.text, request.buttons, parent);
  // Texts may name files or come from a device: never rich text.
  box.setTextFormat(Qt::PlainText);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace jxui
