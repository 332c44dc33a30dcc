// File dialogs go through one seam, as message boxes do, so that tests choose the file (or
// cancel) and read what the dialog was asked to show.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace jxui {

struct FileDialogRequest {
  enum class Mode {
    Open,  // an existing file only
    Save,  // any name; see askBeforeReplacing
  };
  Mode mode = Mode::Open;
  QString title;
  QString filter;           // one Qt name filter, "Text Files (*.txt)"
  QStringList moreFilters;  // further name filters offered after it ("All Files (*)")
  QString defaultSuffix;    // added to a typed name without one ("txt")
  QString proposedName;     // the file named at first; empty: none
  // Save: the dialog asks before an existing file is replaced. Off for a caller that asks
  // itself, once it has put its own extension on the name.
  bool askBeforeReplacing = true;
};

// Returns the full path chosen, or an empty text when the dialog was cancelled.
using FileDialogHandler = std::function<QString(QWidget* parent, const FileDialogRequest& request)>;

// Replaces how files are chosen (an empty handler: the real dialog) and returns the handler
// that was in place. Window thread only.
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);

// Shows the dialog (modal, owned by `parent`) and returns the chosen path, or empty.
QString ChooseFile(QWidget* parent, const FileDialogRequest& request);

}  // namespace jxui
