/*
 * Each request goes either to the installed handler, if one is set, or to a modal QFileDialog
 * built from the request's fields.
 */
#include "file_dialog.h"

#include <QFileDialog>
#include <utility>

namespace jxui {

namespace {

FileDialogHandler& InstalledFileDialogHandler() {
  static FileDialogHandler handler;
  return handler;
}

}  // namespace

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) {
  // The previous handler is returned so that a test can put it back when it is done.
  return std::exchange(InstalledFileDialogHandler(), std::move(handler));
}

QString ChooseFile(QWidget* parent, const FileDialogRequest& request) {
  if (InstalledFileDialogHandler()) {
    return InstalledFileDialogHandler()(parent, request);
  }
  QFileDialog dialog(parent, request.title);
  // The main filter is listed ahead of moreFilters.
  dialog.setNameFilters(QStringList{request.filter} + request.moreFilters);
  const bool open = request.mode == FileDialogRequest::Mode::Open;
  dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  // Turns off the dialog's own replace question when the caller asks itself.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.askBeforeReplacing);
  dialog.setDefaultSuffix(request.defaultSuffix);
  if (!request.proposedName.isEmpty()) {
    dialog.selectFile(request.proposedName);
  }
  // A cancelled dialog, or one accepted with no file, both yield an empty path.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return QString();
  }
  return dialog.selectedFiles().constFirst();
}

}  // namespace jxui
