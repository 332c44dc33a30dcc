/*
 * Generates the built-in firmware image as Intel HEX text. The bootloader, application and table
 * regions are filled with deterministic bytes from seeded ByteSequence instances and written as
 * data records. The application region starts with kBuiltInHeader. The text ends with an
 * end-of-file record followed by a tag block.
 */
#include "built_in_firmware.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "intel_hex_writer.h"

namespace jx::firmware_gen {

namespace {

constexpr uint32_t kBootloaderStart = 0x0000;
constexpr uint32_t kApplicationStart = 0x1400;  // page 10
constexpr uint32_t kApplicationEnd = 0x6E00;    // end of page 54
constexpr uint32_t kTableStart = 0x7C00;        // page 62
// The table region is inclusive of this address, so it holds 0x7FA8 + 1 - 0x7C00 = 937 bytes.
// Addresses 0x6E00 to 0x7BFF get no records.
constexpr uint32_t kTableLast = 0x7FA8;         // last byte of the file's data

// A fixed linear congruential sequence: the same bytes on every platform and every run.
class ByteSequence {
 public:
  explicit ByteSequence(uint32_t seed) : m_state(seed) {}
  uint8_t Next() {
    // The state wraps modulo 2^32, and each byte is bits 16 to 23 of the new state.
    m_state = m_state * 1103515245u + 12345u;
    return static_cast<uint8_t>(m_state >> 16);
  }

 private:
  uint32_t m_state = 0;
};

std::vector<uint8_t> Bytes(std::size_t count, uint32_t seed) {
  ByteSequence sequence(seed);
  std::vector<uint8_t> bytes(count);
  std::generate(bytes.begin(), bytes.end(), [&] { return sequence.Next(); });
  return bytes;
}

std::string TagBlock() {
  const std::string separator(43, '=');
  const std::pair<std::string_view, std::string_view> tags[] = {
      {"FW_TARGET", "KT260"},       {"FW_VERSION", kBuiltInVersion},
      {"FW_PURPOSE", "PRODUCTION"}, {"HW_MODEL", "JX740"},
      {"HW_REVISION", "C"},
  };
  std::string out = separator + "\r\n";
  for (std::size_t i = 0; i < std::size(tags); ++i) {
    std::string key(tags[i].first);
    // Keys are padded to 12 columns, so the line reads "  FW_TARGET   = KT260".
    key.resize(12, ' ');
    out += "  " + key + "= " + std::string(tags[i].second) + "\r\n";
    // A blank line follows the third tag, separating the FW_ tags from the HW_ ones.
    if (i == 2)
      out += "\r\n";
  }
  out += separator + "\r\n";
  return out;
}

}  // namespace

std::string BuiltInFirmwareHex() {
  std::string out;
  // The bootloader region covers 0x1400 = 5120 bytes from address zero.
  out += DataRecords(kBootloaderStart, Bytes(kApplicationStart - kBootloaderStart, 0xB0071DE5));

  std::vector<uint8_t> application = Bytes(kApplicationEnd - kApplicationStart, 0x0A991CA7);
  // The header overwrites the start of the 23040-byte application region, which must be larger
  // than the header plus its terminating zero.
  std::copy(kBuiltInHeader.begin(), kBuiltInHeader.end(), application.begin());
  application[kBuiltInHeader.size()] = 0;  // the header ends with a zero byte
  out += DataRecords(kApplicationStart, application);

  out += DataRecords(kTableStart, Bytes(kTableLast + 1 - kTableStart, 0x7AB1E062));
  // The tag block comes after the end-of-file record, so a HEX reader stops before reaching it.
  out += kEndOfFileRecord;
  out += TagBlock();
  return out;
}

}  // namespace jx::firmware_gen
