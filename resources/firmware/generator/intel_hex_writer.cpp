/*
 * Turns byte spans into Intel HEX text: HexRecord builds one complete record with its checksum,
 * and DataRecords cuts a span into type 00 records at rising addresses, each one made by
 * HexRecord.
 */
#include "intel_hex_writer.h"

#include <algorithm>
#include <stdexcept>

namespace jx::firmware_gen {

namespace {

// Writes the low byte of value as two upper-case hex digits, high nibble first.
void AppendByte(std::string& out, unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

}  // namespace

std::string HexRecord(uint16_t address, uint8_t type, std::span<const uint8_t> data) {
  if (data.size() > 255)
    throw std::invalid_argument("a record holds at most 255 bytes");
  std::string out = ":";
  // The checksum covers the length, both address bytes, the type and every data byte; only its low
  // 8 bits are used.
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  AppendByte(out, static_cast<unsigned>(data.size()));
  AppendByte(out, address >> 8);
  AppendByte(out, address & 0xFF);
  AppendByte(out, type);
  for (uint8_t byte : data) {
    AppendByte(out, byte);
    sum += byte;
  }
  // Two's complement of the sum's low byte, so all bytes of the record add to 0 modulo 256: for
  // the end record, sum 1 gives 0xFF, and a low byte of 0 gives 0 rather than 0x100.
  AppendByte(out, (0x100 - (sum & 0xFF)) & 0xFF);
  out += "\r\n";
  return out;
}

std::string DataRecords(uint32_t address, std::span<const uint8_t> data, std::size_t perRecord) {
  if (perRecord == 0 || perRecord > 255)
    throw std::invalid_argument("bad record length");
  // Ending exactly at 0x10000 is allowed: 16 bytes at 0xFFF0 fill up to 0xFFFF.
  if (address + data.size() > 0x10000)
    throw std::invalid_argument("data beyond 16-bit addresses");
  std::string out;
  for (std::size_t offset = 0; offset < data.size(); offset += perRecord) {
    // The last record may be shorter: 40 bytes at 16 per record give 16, 16 and 8; empty data
    // gives no records.
    const std::size_t length = std::min(perRecord, data.size() - offset);
    out += HexRecord(static_cast<uint16_t>(address + offset), 0x00, data.subspan(offset, length));
  }
  return out;
}

}  // namespace jx::firmware_gen
