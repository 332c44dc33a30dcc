// Asking the operator for one line of text goes through one seam, as message boxes and file
// dialogs do, so that tests type the answer (or cancel) and read what was asked.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace jxui {

struct TextPromptRequest {
  QString title;
  QString label;  // the question above the field
  QString text;   // what the field holds at first
};

// The text entered, or nothing when the prompt was cancelled.
using TextPromptHandler =
    std::function<std::optional<QString>(QWidget* parent, const TextPromptRequest& request)>;

// Replaces how text is asked for (an empty handler: the real dialog) and returns the handler
// that was in place. Window thread only.
TextPromptHandler SetTextPromptHandler(TextPromptHandler handler);

// Shows the prompt (modal, owned by `parent`).
std::optional<QString> PromptText(QWidget* parent, const TextPromptRequest& request);

}  // namespace jxui
