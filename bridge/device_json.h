// Reads a bus device's NAME.json: one JSON object whose known members are strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jxbridge {

// The texts a device publishes; a missing member is the empty string.
struct DeviceTexts {
  std::string serial;
  std::string description;
  std::string link;
  std::string vendorId;
  std::string productId;
  bool operator==(const DeviceTexts&) const = default;
};

// Largest NAME.json accepted, in bytes.
inline constexpr size_t kMaxDeviceJsonSize = 4096;

class DeviceJson {
 public:
  // The texts, or nothing when `text` is not well-formed: not one JSON object in UTF-8, larger
  // than kMaxDeviceJsonSize, or with a known member that is not a string. Members of other
  // names may hold any JSON value and are ignored.
  static std::optional<DeviceTexts> Parse(std::string_view text);
};

}  // namespace jxbridge
