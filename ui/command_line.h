// The options both programs answer on their command line: --help and --version. Qt's own
// options (-platform, -style, ...) are taken by QApplication before these are read, so they
// keep working; any other option is refused.
#pragma once

#include <QCoreApplication>
#include <QString>

namespace jxui {

// A file the program opens when it is named after the options: its name in the usage
// ("FILE.jxcx", shown as optional) and what it is for (--help shows both).
struct FileArgument {
  QString name;
  QString help;
};

// Answers --help and --version before the program needs a window system, which a session
// without a display (a login over SSH, a build machine) lacks: when `argv` asks for either
// (before any "--"), prints the answer as ProcessCommandLine does, through a core application
// of its own, and ends the program with status 0. Returns otherwise, having made nothing.
// The application's name and version must be set before. `file`, when given, is described
// in the help as the three-argument ProcessCommandLine reads it.
void AnswerHelpOrVersion(int& argc, char** argv, const QString& description,
                         const FileArgument* file = nullptr);

// Reads the application's arguments. --help prints the usage with `description` and
// --version prints "<application name> <application version>", both on the standard output,
// and end the program with status 0; an unknown option prints why on the error output and
// ends it with status 1. Returns when the program is to run.
void ProcessCommandLine(const QCoreApplication& application, const QString& description);

// Reads the arguments as ProcessCommandLine does, with at most one file after the options,
// which a file manager passes on a double click. Returns its absolute path, the working folder
// put in front and nothing cleaned (a "file:" URL is taken as the file it names), or an empty
// string when none is named. More than one prints
// why on the error output and ends the program with status 1.
QString ProcessCommandLine(const QCoreApplication& application, const QString& description,
                           const FileArgument& file);
// The path ProcessCommandLine gives for the file named on the command line.
QString FileArgumentPath(const QString& named);

}  // namespace jxui
