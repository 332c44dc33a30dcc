// Intel HEX firmware files (record types 00 data and 01 end of file), as a factory
// programmer loads them into the amplifier's flash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace jxsim {

class IntelHex {
 public:
  struct Chunk {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
  };

  // Parses records up to the end-of-file record; whatever follows it (the firmware tag
  // block) is not read. Lines end with LF or CR LF; hex digits of either case. False with a
  // one-line reason naming the line for a record without ":", a bad digit, a length that
  // does not match, a checksum error, another record type, or a missing end record.
  bool Parse(std::string_view text, std::string* error);
  // Reads and parses a file (at most 16 MiB).
  bool Load(const std::filesystem::path& path, std::string* error);

  const std::vector<Chunk>& Chunks() const { return m_chunks; }

 private:
  std::vector<Chunk> m_chunks;
};

}  // namespace jxsim
