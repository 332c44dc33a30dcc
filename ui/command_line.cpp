#include "command_line.h"

#include <QCommandLineParser>

namespace jxui {

void ProcessCommandLine(const QCoreApplication& application, const QString& description) {
  QCommandLineParser parser;
  parser.setApplicationDescription(description);
  parser.addHelpOption();
  parser.addVersionOption();
  parser.process(application);
}

}  // namespace jxui
