// What a device tells the host about itself, and the names a device may have, whatever face
// (the device bus, emulated USB) it is served on.
#pragma once

#include <string>
#include <string_view>

namespace jxsim {

// The texts a device publishes: in its NAME.json on the bus, as its ids and strings on USB.
struct DeviceStrings {
  std::string serial;
  std::string description;
  std::string link;  // empty: the bus name
  std::string vendorId = "10C4";
  std::string productId = "EA61";
};

// Whether `name` is a valid device name: 1 to 64 characters of A-Z a-z 0-9 . _ -
bool IsValidDeviceName(std::string_view name);

}  // namespace jxsim
