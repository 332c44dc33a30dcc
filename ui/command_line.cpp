#include "command_line.h"

#include <QCommandLineParser>
#include <QStringList>

namespace jxui {

void AnswerHelpOrVersion(int& argc, char** argv, const QString& description) {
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
  parser.setApplicationDescription(description);
  parser.addHelpOption();
  parser.addVersionOption();
  // The window system's own options (-platform, -style, ...) are unknown here: they do not
  // stand in the way of the answer.
  parser.parse(QCoreApplication::arguments());
  if (parser.isSet(QStringLiteral("version")))
    parser.showVersion();
  parser.showHelp(0);
}

void ProcessCommandLine(const QCoreApplication& application, const QString& description) {
  QCommandLineParser parser;
  parser.setApplicationDescription(description);
  parser.addHelpOption();
  parser.addVersionOption();
  parser.process(application);
}

}  // namespace jxui
