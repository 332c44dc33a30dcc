// The console program's message boxes: every one carries the title "Korvane".
#pragma once

#include "message_box.h"

namespace korvane {

inline QMessageBox::StandardButton KorvaneMessage(
    QWidget* parent, const QString& text, QMessageBox::Icon icon = QMessageBox::Warning,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok) {
  return jxui::ShowMessage(parent, {QStringLiteral("Korvane"), text, icon, buttons});
}

}  // namespace korvane
