/*
 * Either hands the request to the installed handler or asks through QInputDialog.
 */
#include "text_prompt.h"

#include <QInputDialog>
#include <utility>

namespace jxui {

namespace {

TextPromptHandler& InstalledTextPromptHandler() {
  static TextPromptHandler handler;
  return handler;
}

}  // namespace

TextPromptHandler SetTextPromptHandler(TextPromptHandler handler) {
  // The previous handler is returned so that a test can put it back.
  return std::exchange(InstalledTextPromptHandler(), std::move(handler));
}

std::optional<QString> PromptText(QWidget* parent, const TextPromptRequest& request) {
  if (InstalledTextPromptHandler()) {
    return InstalledTextPromptHandler()(parent, request);
  }
  bool accepted = false;
  const QString text = QInputDialog::getText(parent, request.title, request.label,
                                             QLineEdit::Normal, request.text, &accepted);
  // Cancelling gives no value at all, so an accepted empty field stays distinct from a cancel.
  if (!accepted) {
    return std::nullopt;
  }
  return text;
}

}  // namespace jxui
