// Texts that come from an amplifier (its identity, model names) are 8-bit with no declared
// encoding: firmware written with UTF-8 in mind is shown as such, and any other high byte is
// taken as Latin-1, so that no byte ever shows as a replacement character.
#pragma once

#include <QString>
#include <QStringDecoder>
#include <string>

namespace jxui {

inline QString FromDeviceText(const std::string& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (utf8.hasError()) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  return text;
}

}  // namespace jxui
