// The page checksum the bootloader reports after a page write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace jxsim {

// CRC-16/KERMIT: polynomial 0x1021 reflected (0x8408), initial value 0, no final XOR.
// "123456789" gives 0x2189.
uint16_t Crc16Kermit(std::span<const uint8_t> bytes);

}  // namespace jxsim
