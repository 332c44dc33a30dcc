// Korvane: the configuration console for JX740 amplifiers.
#include <QApplication>

#include "icon_set.h"
#include "korvane_app.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Orlenta"));
  QApplication::setApplicationName(QStringLiteral("Korvane"));
  QApplication::setDesktopFileName(QStringLiteral("korvane"));
  QApplication::setWindowIcon(jxui::IconSet(QStringLiteral("korvane")));

  korvane::CKorvaneApp app;
  app.InitInstance();
  return app.ExitInstance();
}
