// One entry of the console's port list: an amplifier the console can connect to, with the
// identity it reported. Plain data, copied by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "identity.h"

namespace jx::amplifier {

// Copies `value` into a zero-terminated text field, cut to the field's capacity less one,
// so that an oversized value can never overrun its field.
template <std::size_t N>
void SetText(char (&field)[N], std::string_view value) {
  static_assert(N > 0);
  const std::size_t length = value.size() < N - 1 ? value.size() : N - 1;
  std::memcpy(field, value.data(), length);
  std::memset(field + length, 0, N - length);
}

// The text of a field, up to its terminator (or its whole capacity when unterminated).
template <std::size_t N>
std::string_view Text(const char (&field)[N]) {
  return std::string_view(field, ::strnlen(field, N));
}

// Stores `value` in `text`, cut to at most `maxLength` bytes and at its first NUL byte: what
// a fixed zero-terminated field of maxLength + 1 bytes would give back.
void SetText(std::string& text, std::string_view value, std::size_t maxLength);

struct PortInfo {
  static constexpr int32_t kEmpty = 0;      // the remembered entry when nothing was connected
  static constexpr int32_t kUsbDevice = 2;  // every entry a scan creates

  // The most the console keeps of each identity text, in bytes: what the port list's fixed
  // fields always held. The console shows, compares and hands on (over D-Bus, to jx740-ctl)
  // the texts cut to these, so a longer text reads the same wherever it goes.
  static constexpr std::size_t kBannerLength = 47;           // item 1
  static constexpr std::size_t kHardwareModelLength = 15;    // item 2
  static constexpr std::size_t kHardwareRevisionLength = 7;  // item 3
  static constexpr std::size_t kModelNameLength = 15;        // item 4
  static constexpr std::size_t kFirmwareVersionLength = 31;  // item 5
  static constexpr std::size_t kFirmwareDateLength = 15;     // item 6
  static constexpr std::size_t kFirmwareTimeLength = 15;     // item 7

  // The limit of identity item `item` ('1'..'7'); 0 for any other item.
  static constexpr std::size_t MaxLength(char item) {
    switch (item) {
      case '1':
        return kBannerLength;
      case '2':
        return kHardwareModelLength;
      case '3':
        return kHardwareRevisionLength;
      case '4':
        return kModelNameLength;
      case '5':
        return kFirmwareVersionLength;
      case '6':
        return kFirmwareDateLength;
      case '7':
        return kFirmwareTimeLength;
      default:
        return 0;
    }
  }

  int32_t kind = kEmpty;
  uint16_t deviceIndex = 0;  // index in the bridge's enumeration at the time of the scan
  char linkName[520] = {};   // identifies the same attached device from one scan to the next
  Identity identity;         // each text within its MaxLength and free of NUL bytes
  // identity.firmwareDate as a file time (100 ns since 1601); 0: unknown.
  uint64_t firmwareStamp = 0;
};

// Stores the value of identity item `item` ('1'..'7', the "$QDI" items) in its text, cut with
// SetText to the item's MaxLength; item '6' also derives firmwareStamp from the date as stored
// (see ReadFirmwareDate). Other items change nothing.
void StoreIdentity(char item, std::string_view value, PortInfo& record);

}  // namespace jx::amplifier
