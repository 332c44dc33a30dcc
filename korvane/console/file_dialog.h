// The console's file dialogs go through one seam, so that tests choose the file instead of a
// modal dialog waiting for the operator.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace korvane {

enum class FileDialogKind { Open, Save };

// Returns the path chosen, or an empty text when the dialog was cancelled.
using FileDialogHandler = std::function<QString(QWidget* parent, FileDialogKind kind)>;

// Replaces how file dialogs are shown (an empty handler: the real dialog) and returns the
// handler that was in place. Window thread only.
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);

// The dialog for configuration files, owned by `parent`: filters "JX740 Configuration Files
// (*.jxcx)" and "All Files (*)", no proposed name. The save dialog does not ask about
// replacing a file: the caller asks once the default extension is on the name.
QString ChooseConfigurationFile(QWidget* parent, FileDialogKind kind);

}  // namespace korvane
