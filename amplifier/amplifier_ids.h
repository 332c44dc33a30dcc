// Which bridge devices are amplifiers: the USB ids they carry in both their modes, compared
// without regard to case (the bridge gives them in upper case, udev in lower case).
#pragma once

#include <string_view>

namespace jx::amplifier {

inline constexpr std::string_view kVendorId = "10C4";
// Opened by every tool: the console, jx740-ctl and both updaters.
inline constexpr std::string_view kProductId = "EA61";
// Opened by the console and jx740-ctl only; never updated.
inline constexpr std::string_view kConsoleOnlyProductId = "88AB";

// Whether the ids are an amplifier's that the console and jx740-ctl open (either product).
bool IsAmplifierId(std::string_view vendorId, std::string_view productId);
// Whether they are an amplifier's that the updaters open (kProductId alone).
bool IsUpdatableId(std::string_view vendorId, std::string_view productId);

}  // namespace jx::amplifier
