// Texts that come from an amplifier (its identity, model names) are 8-bit: they are shown
// through the local 8-bit codec.
#pragma once

#include <QString>
#include <string>

namespace jxui {

inline QString FromDeviceText(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace jxui
