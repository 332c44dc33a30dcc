// The page check the bootloader reports after writing a page.
#pragma once

#include <cstdint>
#include <span>

namespace jx {

// CRC-16/KERMIT: polynomial 0x1021 reflected (0x8408), initial value 0, input and output
// reflected, no final XOR. "123456789" gives 0x2189; 512 zero bytes give 0.
uint16_t Crc16Kermit(std::span<const uint8_t> bytes);

}  // namespace jx
