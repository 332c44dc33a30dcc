#include "firmware_image.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "regular_file.h"

namespace jx {

void FirmwareImage::Reset() {
  image.fill(0xFF);
  pageHasData.fill(false);
  fwTarget.clear();
  fwVersion.clear();
  hwModel.clear();
  hwRevision.clear();
}

namespace {

// Reads the file's characters one after another, as the record grammar is defined.
class CharReader {
 public:
  explicit CharReader(std::vector<char> bytes) : m_bytes(std::move(bytes)) {}

  std::optional<char> Next() {
    if (m_pos >= m_bytes.size())
      return std::nullopt;
    return m_bytes[m_pos++];
  }

 private:
  std::vector<char> m_bytes;
  std::size_t m_pos = 0;
};

std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F')
    return static_cast<unsigned>(c - 'A' + 10);
  // Lower-case digits are what many tools write; reading them as 0 would store wrong bytes.
  if (c >= 'a' && c <= 'f')
    return static_cast<unsigned>(c - 'a' + 10);
  return std::nullopt;
}

enum class Field { Ok, Missing, NotHex };

// Reads `digits` hex digits into `value`.
Field ReadHex(CharReader& reader, int digits, unsigned& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const std::optional<char> c = reader.Next();
    if (!c)
      return Field::Missing;
    const std::optional<unsigned> digit = HexDigit(*c);
    if (!digit)
      return Field::NotHex;
    value = value * 16 + *digit;
  }
  return Field::Ok;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool IsBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// One tag line: a key up to a blank or "=", optional blanks, "=", optional blanks, and a
// value up to the next blank. Keys and values longer than a tag holds are cut.
void ApplyTagLine(std::string_view line, FirmwareImage& out) {
  std::size_t pos = 0;
  while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '=')
    ++pos;
  if (pos == 0)
    return;
  const std::string_view key = line.substr(0, std::min(pos, kMaxTagLength));
  while (pos < line.size() && IsBlank(line[pos]))
    ++pos;
  if (pos >= line.size() || line[pos] != '=')
    return;
  ++pos;
  while (pos < line.size() && IsBlank(line[pos]))
    ++pos;
  const std::size_t valueStart = pos;
  while (pos < line.size() && !IsBlank(line[pos]))
    ++pos;
  if (pos == valueStart)
    return;
  const std::string value(line.substr(valueStart, std::min(pos - valueStart, kMaxTagLength)));

  if (EqualsIgnoringCase(key, "FW_TARGET"))
    out.fwTarget = value;
  else if (EqualsIgnoringCase(key, "FW_VERSION"))
    out.fwVersion = value;
  else if (EqualsIgnoringCase(key, "HW_MODEL"))
    out.hwModel = value;
  else if (EqualsIgnoringCase(key, "HW_REVISION"))
    out.hwRevision = value;
}

void ReadTagBlock(CharReader& reader, FirmwareImage& out) {
  std::string line;
  while (true) {
    const std::optional<char> c = reader.Next();
    if (!c || *c == '\r' || *c == '\n' || *c == '\0') {
      ApplyTagLine(line, out);
      line.clear();
      if (!c)
        return;
      continue;
    }
    if (*c == ' ' && line.empty())
      continue;
    // A longer line is cut: its first characters are still a tag line.
    if (line.size() < kMaxTagLineLength)
      line += *c;
  }
}

enum class Records { Valid, Invalid, InvalidReadTags };

Records ReadRecords(CharReader& reader, FirmwareImage& out) {
  while (true) {
    const std::optional<char> start = reader.Next();
    if (!start || *start != ':')
      return Records::Invalid;

    unsigned count = 0;
    unsigned address = 0;
    unsigned type = 0;
    if (ReadHex(reader, 2, count) != Field::Ok || ReadHex(reader, 4, address) != Field::Ok ||
        ReadHex(reader, 2, type) != Field::Ok)
      return Records::Invalid;
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;

    if (type == 0x01)
      return Records::Valid;
    if (type != 0x00)
      return Records::InvalidReadTags;

    for (unsigned i = 0; i < count; ++i) {
      unsigned value = 0;
      if (ReadHex(reader, 2, value) != Field::Ok)
        return Records::Invalid;
      sum += value;
      const unsigned byteAddress = address + i;  // no wrap at 0xFFFF: such bytes are dropped
      if (byteAddress >= kFirstApplicationAddress && byteAddress < kImageSize) {
        out.image[byteAddress] = static_cast<uint8_t>(value);
        out.pageHasData[byteAddress / kFlashPageSize] = true;
      }
    }
    unsigned checksum = 0;
    if (ReadHex(reader, 2, checksum) != Field::Ok)
      return Records::Invalid;
    if (((sum + checksum) & 0xFF) != 0)
      return Records::InvalidReadTags;
    // The line end: exactly two characters, whatever they are.
    if (!reader.Next() || !reader.Next())
      return Records::Invalid;
  }
}

}  // namespace

bool ReadFirmwareImage(const std::filesystem::path& path, FirmwareImage& out) {
  out.Reset();
  try {
    std::optional<std::vector<char>> bytes = ReadRegularFile(path, kMaxFirmwareFileSize);
    if (!bytes)
      return false;
    CharReader reader(std::move(*bytes));

    const Records records = ReadRecords(reader, out);
    if (records == Records::Invalid)
      return false;
    ReadTagBlock(reader, out);
    return records == Records::Valid;
  } catch (const std::exception&) {  // out of memory
    return false;
  }
}

}  // namespace jx
