// The amplifier's identity as the updater reads it with "$QDI" queries. Each text holds at
// most its capacity less one byte, as the query's reply size allows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace jx {

struct DeviceIdentity {
  static constexpr std::size_t kBannerSize = 64;
  static constexpr std::size_t kTextSize = 32;
  static constexpr std::size_t kTimeSize = 20;

  void Clear();

  std::string banner;            // item 1; source of the version fall-back
  std::string modelName;         // item 4
  std::string firmwareVersion;   // item 5, or derived from the banner
  std::string hardwareModel;     // item 2; "JX740" when the amplifier gives none
  std::string hardwareRevision;  // item 3
  // The date line: item 6, and when that has exactly 11 characters or more, its first 11,
  // a space and item 7.
  std::string firmwareDate;
  std::string firmwareTime;  // item 7
};

// The date line built from the replies to items 6 and 7: a date of 11 characters or more
// gives its first 11, a space and the time; a shorter one stands alone.
std::string DateLine(std::string_view date, std::string_view time);

// The firmware version derived from a banner holding "Version " and a build date, such as
// "Version Oct 19 2013 13:35:00" -> "2013.10.19.1335". Empty when "Version " is absent;
// "Unknown Firmware" when the date cannot be read, including a month word longer than 19
// characters.
std::string VersionFromBanner(std::string_view banner);

}  // namespace jx
