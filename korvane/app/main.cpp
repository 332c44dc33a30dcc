// Korvane: the configuration console for JX740 amplifiers.
#include <QApplication>

#include "command_line.h"
#include "icon_set.h"
#include "korvane_app.h"
#include "qt_diagnostics.h"
#include "si_usbxp.h"

int main(int argc, char* argv[]) {
  QCoreApplication::setOrganizationName(QStringLiteral("Orlenta"));
  QCoreApplication::setApplicationName(QStringLiteral("Korvane"));
  QCoreApplication::setApplicationVersion(QStringLiteral(JX_VERSION));
  const QString description = QStringLiteral(
      "Configuration console for JX740 amplifiers. It connects to the first "
      "amplifier attached over USB or served on the device bus "
      "($JX740_BUS_DIR, else $XDG_RUNTIME_DIR/jx740-bus).");
  const jxui::FileArgument file{
      QStringLiteral("FILE.jxcx"),
      QStringLiteral("A configuration file to open at start, as File > Open does.")};
  // Asking for the help or the version needs no display.
  jxui::AnswerHelpOrVersion(argc, argv, description, &file);
  QApplication application(argc, argv);
  // QT_LOGGING_RULES="jx740.*.debug=true" turns the diagnostic lines on, the bridge's too.
  const jx::diag::Sink diagnostics = jx::diag::InstallQtDiagnostics();
  SI_SetDiagnosticSink(diagnostics.enabled, diagnostics.write);
  // The desktop finds the menu entry, and with it the icon, by this id.
  QApplication::setDesktopFileName(QStringLiteral("org.jx740.Korvane"));
  const QString startFile = jxui::ProcessCommandLine(application, description, file);
  QApplication::setWindowIcon(jxui::IconSet(QStringLiteral("korvane")));

  korvane::CKorvaneApp app;
  if (!startFile.isEmpty()) {
    app.OpenAtStart(startFile);
  }
  app.InitInstance();
  return app.ExitInstance();
}
