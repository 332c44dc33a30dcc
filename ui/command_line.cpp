#include "command_line.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

#include "printable.h"

namespace jxui {

namespace {

void Describe(QCommandLineParser& parser, const QString& description, const FileArgument* file) {
  parser.setApplicationDescription(description);
  parser.addHelpOption();
  parser.addVersionOption();
  if (file != nullptr) {
    parser.addPositionalArgument(file->name, file->help, QLatin1Char('[') + file->name + ']');
  }
}

}  // namespace

void AnswerHelpOrVersion(int& argc, char** argv, const QString& description,
                         const FileArgument* file) {
  static const QStringList kAsked = {QStringLiteral("-h"), QStringLiteral("--help"),
                                     QStringLiteral("-?"), QStringLiteral("--help-all"),
                                     QStringLiteral("-v"), QStringLiteral("--version")};
  bool asked = false;
  for (int i = 1; i < argc && !asked; ++i) {
    const QString argument = QString::fromLocal8Bit(argv[i]);
    if (argument == QLatin1String("--"))
      break;
    asked = kAsked.contains(argument);
  }
  if (!asked)
    return;
  const QCoreApplication application(argc, argv);
  QCommandLineParser parser;
  Describe(parser, description, file);
  // The window system's own options (-platform, -style, ...) are unknown here: they do not
  // stand in the way of the answer.
  parser.parse(QCoreApplication::arguments());
  if (parser.isSet(QStringLiteral("version")))
    parser.showVersion();
  parser.showHelp(0);
}

void ProcessCommandLine(const QCoreApplication& application, const QString& description) {
  QCommandLineParser parser;
  Describe(parser, description, nullptr);
  parser.process(application);
}

QString ProcessCommandLine(const QCoreApplication& application, const QString& description,
                           const FileArgument& file) {
  QCommandLineParser parser;
  Describe(parser, description, &file);
  parser.process(application);
  const QStringList named = parser.positionalArguments();
  if (named.size() > 1) {
    const QString name = QCoreApplication::applicationName();
    const QString why = QStringLiteral(
                            "%1: one file at most can be opened, %2 were named: %3\n"
                            "Usage: %1 [options] [%4]\nTry '%1 --help' for more information.\n")
                            .arg(name)
                            .arg(named.size())
                            .arg(QString::fromStdString(jx::cli::Printable(
                                     named.join(QStringLiteral(", ")).toStdString())),
                                 file.name);
    std::fputs(why.toLocal8Bit().constData(), stderr);
    std::exit(1);
  }
  if (named.isEmpty()) {
    return {};
  }
  return FileArgumentPath(named.front());
}

QString FileArgumentPath(const QString& named) {
  QString path = named;
  // Some launchers hand over a URL for a local file.
  if (path.startsWith(QLatin1String("file:"))) {
    const QUrl url(path);
    if (url.isLocalFile()) {
      path = url.toLocalFile();
    }
  }
  // Absolute, so that the recent files name it wherever the program was started; not cleaned
  // as text, since through a link "x/.." is not the folder that holds "x" (the kernel walks
  // the link's target).
  if (QFileInfo(path).isRelative()) {
    path = QDir::currentPath() + QLatin1Char('/') + path;
  }
  return path;
}

}  // namespace jxui
