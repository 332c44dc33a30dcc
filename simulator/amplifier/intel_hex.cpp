/*
 * Splits the text into lines and decodes each record's hex pairs into bytes. It checks each
 * record's byte count and checksum, then keeps every data record as a chunk of 16-bit address and
 * payload, in file order. The end record stops parsing with success. Load checks the file size,
 * reads the whole file and prefixes any parse reason with the path.
 */
#include "intel_hex.h"

#include <fstream>
#include <sstream>

namespace jxsim {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Writes the line-numbered reason only when an error string is given, and returns false so callers
// can return its result directly.
bool Fail(std::string* error, std::size_t lineNumber, const std::string& what) {
  if (error) {
    *error = "line " + std::to_string(lineNumber) + ": " + what;
  }
  return false;
}

}  // namespace

bool IntelHex::Parse(std::string_view text, std::string* error) {
  m_chunks.clear();
  std::size_t pos = 0;
  std::size_t lineNumber = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(pos, end - pos);
    // Blank lines are counted too, so the numbers in reasons match the file's own lines.
    pos = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      continue;
    }
    if (line[0] != ':') {
      return Fail(error, lineNumber, "record does not begin with ':'");
    }
    // Eleven characters are the ':' plus the five fixed bytes (count, two address bytes, type and
    // checksum). An even total length would leave half a byte.
    if (line.size() < 11 || (line.size() - 1) % 2 != 0) {
      return Fail(error, lineNumber, "record has a bad length");
    }
    std::vector<uint8_t> record;
    for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
      const int high = HexValue(line[i]);
      const int low = HexValue(line[i + 1]);
      if (high < 0 || low < 0) {
        return Fail(error, lineNumber, "record holds a character that is not a hex digit");
      }
      record.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    // Example: ":00000001FF" decodes to 00 00 00 01 FF. That is five bytes for a count of 0, and
    // they sum to 0x100, which wraps to zero.
    if (record.size() != static_cast<std::size_t>(record[0]) + 5) {
      return Fail(error, lineNumber, "byte count does not match the record");
    }
    uint8_t sum = 0;
    for (uint8_t byte : record) {
      sum = static_cast<uint8_t>(sum + byte);
    }
    if (sum != 0) {
      return Fail(error, lineNumber, "checksum error");
    }
    const uint8_t type = record[3];
    if (type == 0x01) {
      return true;
    }
    if (type != 0x00) {
      return Fail(error, lineNumber, "record type " + std::to_string(type) + " is not supported");
    }
    Chunk chunk;
    // Only the record's own 16-bit address is kept. The payload leaves out the four header bytes
    // and the trailing checksum.
    chunk.address = static_cast<uint32_t>(record[1] << 8 | record[2]);
    chunk.bytes.assign(record.begin() + 4, record.end() - 1);
    m_chunks.push_back(std::move(chunk));
  }
  return Fail(error, lineNumber, "no end-of-file record");
}

bool IntelHex::Load(const std::filesystem::path& path, std::string* error) {
  constexpr std::uintmax_t kMaxFileSize = 16u << 20;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    if (error)
      *error = "cannot read " + path.string() + ": " + ec.message();
    return false;
  }
  if (size > kMaxFileSize) {
    if (error)
      *error = path.string() + " is too large for a firmware file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error)
      *error = "cannot open " + path.string();
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  std::string reason;
  if (!Parse(content.str(), &reason)) {
    if (error)
      *error = path.string() + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace jxsim
