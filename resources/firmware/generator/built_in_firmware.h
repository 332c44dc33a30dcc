// The firmware image built into the updater, made deterministically. It stands in for the
// amplifier's firmware: a bootloader stand-in in pages 0 to 9 (the updater drops it), the
// application in pages 10 to 54 with its firmware header at 0x1400, nothing in pages 55 to
// 61, a data table in pages 62 and 63 (up to 0x7FA8), and the tag block naming the version.
#pragma once

#include <string>
#include <string_view>

namespace jx::firmware_gen {

inline constexpr std::string_view kBuiltInVersion = "2025.02.20.1138";
inline constexpr std::string_view kBuiltInHeader =
    "JXFW;version=2025.02.20.1138;date=Feb 20 2025;time=11:38:00;target=KT260";

// The whole file, CR LF line ends.
std::string BuiltInFirmwareHex();

}  // namespace jx::firmware_gen
