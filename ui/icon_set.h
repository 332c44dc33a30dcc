// A program's icon from its built-in PNG set (":/icons/<name>-<size>.png", 16 to 256 px).
#pragma once

#include <QIcon>

namespace jxui {

QIcon IconSet(const QString& name);

}  // namespace jxui
