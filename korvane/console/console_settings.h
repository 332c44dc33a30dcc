// The console's own store (INI, per user): the window's origin and the recent configuration
// files.
#pragma once

#include <QSettings>
#include <memory>

namespace korvane {

inline std::unique_ptr<QSettings> ConsoleSettings() {
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                     QStringLiteral("Orlenta"), QStringLiteral("Korvane"));
}

}  // namespace korvane
