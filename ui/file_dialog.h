// File dialogs go through one seam, as message boxes do, so that tests choose the file (or
// cancel) and read what the dialog was asked to show.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace jxui {

struct FileDialogRequest {
  enum class Mode {
    Open,  // an existing file only
    Save,  // asks before an existing file is replaced
  };
  Mode mode = Mode::Open;
  QString title;
  QString filter;         // one Qt name filter, "Text Files (*.txt)"
  QString defaultSuffix;  // added to a typed name without one ("txt")
  QString proposedName;   // the file named at first; empty: none
};

// Returns the full path chosen, or an empty text when the dialog was cancelled.
using FileDialogHandler = std::function<QString(QWidget* parent, const FileDialogRequest& request)>;

// Replaces how files are chosen (an empty handler: the real dialog) and returns the handler
// that was in place. Window thread only.
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);

// Shows the dialog (modal, owned by `parent`) and returns the chosen path, or empty.
QString ChooseFile(QWidget* parent, const FileDialogRequest& request);

}  // namespace jxui
