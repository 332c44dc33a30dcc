/*
 * Builds one icon from seven sizes of the named PNG, so Qt can pick the nearest size.
 */
#include "icon_set.h"

namespace jxui {

QIcon IconSet(const QString& name) {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(name).arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace jxui
