// What a virtual amplifier is, apart from its flash: kept across resets and updates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace jxsim {

struct AmplifierIdentity {
  std::string model;  // answered to item 4 and set by SDI:4; empty for none
  std::string hardwareModel = "JX740";
  std::string hardwareRevision = "C";
  uint8_t deviceCode = 0x83;
  bool legacy = false;
  std::string vendorId = "10C4";
  std::string productId = "EA61";
  std::string link;
  std::optional<std::string> serialOverride;
};

}  // namespace jxsim
