// The files the updater carries inside its executable as Qt resources: the USB bridge
// library and the built-in firmware image.
#pragma once

#include <optional>
#include <string>

namespace jx {

inline constexpr char kBridgeFileName[] = "libSiUSBXp.so";
inline constexpr char kFirmwareFileName[] = "JX740.hex";

// The bytes of the carried file `name` (one of the two above); nullopt when the executable
// does not hold it.
std::optional<std::string> CarriedFile(const char* name);

}  // namespace jx
