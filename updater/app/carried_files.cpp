#include "carried_files.h"

#include <QFile>
#include <QString>

// Outside any namespace, as Qt's macro requires. The resource lives in a static library,
// whose registration the linker would drop unless something refers to it.
static void InitUpdaterResources() {
  Q_INIT_RESOURCE(jx740_updater);
}

namespace jx {

std::optional<std::string> CarriedFile(const char* name) {
  static const bool registered = (InitUpdaterResources(), true);
  (void)registered;
  QFile file(QStringLiteral(":/jx740_updater/") + QString::fromUtf8(name));
  if (!file.open(QIODevice::ReadOnly)) {
    return std::nullopt;
  }
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace jx
