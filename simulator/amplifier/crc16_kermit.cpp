/*
 * Folds each byte into the register's low end and shifts out eight bits, XORing in 0x8408 whenever
 * a 1 drops out.
 */
#include "crc16_kermit.h"

namespace jxsim {

uint16_t Crc16Kermit(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc =
          (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

}  // namespace jxsim
