/*
 * Shows the configuration file dialog, unless a handler installed through SetFileDialogHandler
 * takes the request instead. That handler lives in a function-local static for the whole run.
 */
#include "file_dialog.h"

#include <QFileDialog>

namespace korvane {

namespace {

FileDialogHandler& Handler() {
  static FileDialogHandler handler;
  return handler;
}

}  // namespace

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) {
  // The old handler is moved out before the new one goes in, so the caller gets it back to put in
  // place again later.
  FileDialogHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

QString ChooseConfigurationFile(QWidget* parent, FileDialogKind kind) {
  if (Handler()) {
    return Handler()(parent, kind);
  }
  QFileDialog dialog(parent);
  dialog.setNameFilters(
      {QStringLiteral("JX740 Configuration Files (*.jxcx)"), QStringLiteral("All Files (*)")});
  if (kind == FileDialogKind::Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
  }
  // Cancelling, or accepting with no selection, gives the empty text that callers take for cancel.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return {};
  }
  return dialog.selectedFiles().constFirst();
}

}  // namespace korvane
