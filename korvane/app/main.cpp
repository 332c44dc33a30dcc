// Korvane: the configuration console for JX740 amplifiers.
#include <QApplication>
#include <QIcon>

#include "korvane_app.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Orlenta"));
  QApplication::setApplicationName(QStringLiteral("Korvane"));
  QApplication::setDesktopFileName(QStringLiteral("korvane"));
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/korvane-%1.png").arg(size), QSize(size, size));
  }
  QApplication::setWindowIcon(icon);

  korvane::CKorvaneApp app;
  app.InitInstance();
  return app.ExitInstance();
}
