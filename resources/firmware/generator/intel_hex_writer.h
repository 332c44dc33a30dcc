// Writes Intel HEX data records the way the updater reads them: upper-case digits, 16-bit
// addresses, CR LF after every record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace jx::firmware_gen {

inline constexpr std::string_view kEndOfFileRecord = ":00000001FF\r\n";

// One record of `type` with `data` (at most 255 bytes) at the 16-bit `address`.
std::string HexRecord(uint16_t address, uint8_t type, std::span<const uint8_t> data);

// Data records (type 00) of up to `perRecord` bytes holding `data` from `address` on; the
// last byte must lie below 0x10000.
std::string DataRecords(uint32_t address, std::span<const uint8_t> data,
                        std::size_t perRecord = 16);

}  // namespace jx::firmware_gen
