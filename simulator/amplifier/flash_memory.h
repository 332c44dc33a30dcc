// The controller's flash as the virtual amplifier holds it: 126 pages of 512 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace jxsim {

class FlashMemory {
 public:
  static constexpr int kPageSize = 512;
  static constexpr int kPageCount = 126;
  static constexpr std::size_t kSize = static_cast<std::size_t>(kPageSize) * kPageCount;
  static constexpr int kFirstApplicationPage = 10;
  static constexpr uint32_t kApplicationStart = 0x1400;
  static constexpr uint16_t kExpectedSignature = 0x5A3C;

  // Every byte erased (0xFF), except the bootloader pages, which hold a fixed pattern.
  FlashMemory();

  // Replaces the whole contents (exactly kSize bytes); false for another size.
  bool Assign(std::vector<uint8_t> bytes);

  void ErasePage(int page);
  // Programs as real flash does: a bit can only go from 1 to 0 (new = old AND written).
  // Bytes past the end are dropped.
  void Program(uint32_t address, std::span<const uint8_t> bytes);

  std::span<const uint8_t> Page(int page) const;
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  uint8_t At(uint32_t address) const { return m_bytes.at(address); }

  uint16_t PageCrc(int page) const;

  // The validation signature in the last two bytes of `signaturePage`, low byte at
  // offset 510 (0xFFFF when that page is erased).
  uint16_t Signature(int signaturePage) const;

 private:
  std::vector<uint8_t> m_bytes = std::vector<uint8_t>(kSize, 0xFF);
};

// The page that holds the validation signature for a controller device code
// (low seven bits: 1 and 2 are 16 KB parts, 4 and 6 are 64 KB parts, others 32 KB).
int SignaturePageFor(uint8_t deviceCode);

}  // namespace jxsim
