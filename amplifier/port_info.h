// One entry of the console's port list: an amplifier the console can connect to, with the
// identity texts it reported. Plain fixed-capacity data, copied by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace jx::amplifier {

// Copies `value` into a zero-terminated text field, cut to the field's capacity less one,
// so that an oversized identity value can never overrun its field.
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

struct PortInfo {
  static constexpr int32_t kEmpty = 0;      // the remembered entry when nothing was connected
  static constexpr int32_t kUsbDevice = 2;  // every entry a scan creates

  int32_t kind = kEmpty;
  uint16_t deviceIndex = 0;  // index in the bridge's enumeration at the time of the scan
  char linkName[520] = {};   // identifies the same attached device from one scan to the next
  char banner[48] = {};      // identity item 1
  char modelName[16] = {};   // identity item 4
  char hardwareModel[16] = {};
  char hardwareRevision[8] = {};
  char firmwareVersion[32] = {};
  char firmwareDate[16] = {};
  char firmwareTime[16] = {};
  uint64_t firmwareStamp = 0;  // firmwareDate as a file time (100 ns since 1601); 0: unknown
};

// Stores the value of identity item `item` ('1'..'7', the "$QDI" items) in its field, cut to
// the field with SetText; item '6' also derives firmwareStamp (see ReadFirmwareDate). Other
// items change nothing.
void StoreIdentity(char item, std::string_view value, PortInfo& record);

}  // namespace jx::amplifier
