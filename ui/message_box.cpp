#include "message_box.h"

#include <utility>

namespace jxui {

namespace {

MessageHandler& InstalledMessageHandler() {
  static MessageHandler handler;
  return handler;
}

}  // namespace

MessageHandler SetMessageHandler(MessageHandler handler) {
  return std::exchange(InstalledMessageHandler(), std::move(handler));
}

QMessageBox::StandardButton ShowMessage(QWidget* parent, const MessageRequest& request) {
  if (InstalledMessageHandler()) {
    return InstalledMessageHandler()(parent, request);
  }
  QMessageBox box(request.icon, request.title, request.text, request.buttons, parent);
  // Texts may name files or come from a device: never rich text.
  box.setTextFormat(Qt::PlainText);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace jxui
