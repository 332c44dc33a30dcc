/*
 * Holds the flash as one byte vector of fixed size. Page operations work at page number times page
 * size, and programming can only clear bits, so a page must be erased to 0xFF before arbitrary
 * data can land on it.
 */
#include "flash_memory.h"

#include "crc16_kermit.h"

namespace jxsim {

FlashMemory::FlashMemory() {
  // The bootloader's pages are never erased or written; a recognisable pattern makes a
  // stray write to them visible in a flash dump.
  const uint32_t bootloaderEnd = kApplicationStart;
  for (uint32_t address = 0; address < bootloaderEnd; ++address) {
    // Example: address 1 holds (7 + 0x42), which is 0x49.
    m_bytes[address] = static_cast<uint8_t>((address * 7 + 0x42) & 0xFF);
  }
}

bool FlashMemory::Assign(std::vector<uint8_t> bytes) {
  if (bytes.size() != kSize) {
    return false;
  }
  m_bytes = std::move(bytes);
  return true;
}

void FlashMemory::ErasePage(int page) {
  // Pages out of range are ignored without any report.
  if (page < 0 || page >= kPageCount) {
    return;
  }
  std::fill_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(page) * kPageSize, kPageSize, 0xFF);
}

void FlashMemory::Program(uint32_t address, std::span<const uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size() && address + i < kSize; ++i) {
    m_bytes[address + i] &= bytes[i];
  }
}

std::span<const uint8_t> FlashMemory::Page(int page) const {
  return std::span<const uint8_t>(m_bytes).subspan(static_cast<std::size_t>(page) * kPageSize,
                                                   kPageSize);
}

uint16_t FlashMemory::PageCrc(int page) const {
  return Crc16Kermit(Page(page));
}

uint16_t FlashMemory::Signature(int signaturePage) const {
  const std::size_t base = static_cast<std::size_t>(signaturePage) * kPageSize;
  return static_cast<uint16_t>(m_bytes[base + 511] << 8 | m_bytes[base + 510]);
}

int SignaturePageFor(uint8_t deviceCode) {
  // The top bit of the code is masked off, so 0x81 maps like 1, to page 29.
  switch (deviceCode & 0x7F) {
    case 1:
    case 2:
      return 29;
    case 4:
    case 6:
      return 124;
    default:
      return 62;
  }
}

}  // namespace jxsim
