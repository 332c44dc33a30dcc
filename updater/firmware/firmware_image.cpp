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

// Reads the file's characters one after another, as the record grammar is defined, and
// finds the line of any of them for a fault's report.
class CharReader {
 public:
  explicit CharReader(std::vector<char> bytes) : m_bytes(std::move(bytes)) {}

  std::optional<char> Next() {
    if (m_pos >= m_bytes.size())
      return std::nullopt;
    return m_bytes[m_pos++];
  }
  std::size_t Position() const { return m_pos; }
  std::size_t Size() const { return m_bytes.size(); }
  char At(std::size_t offset) const { return m_bytes[offset]; }

  // The line (from 1) holding the byte at `offset`, or the line that begins there. CR LF,
  // LF and a lone CR each end a line, as text editors count them.
  std::size_t LineOf(std::size_t offset) const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < std::min(offset, m_bytes.size()); ++i) {
      if (m_bytes[i] == '\n' ||
          (m_bytes[i] == '\r' && (i + 1 >= m_bytes.size() || m_bytes[i + 1] != '\n')))
        ++line;
    }
    return line;
  }

  // The text of the line that begins at `start`, without its line end.
  std::string_view LineFrom(std::size_t start) const {
    std::size_t end = start;
    while (end < m_bytes.size() && m_bytes[end] != '\r' && m_bytes[end] != '\n')
      ++end;
    return {m_bytes.data() + start, end - start};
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

// Where a record went wrong: the offset of the record (or of the character) at fault.
struct RecordFault {
  std::size_t offset = 0;
  std::string reason;
};

// What is wrong with a record line whose length does not fit its byte count: a cut record,
// digits missing or too many. Empty when the length fits (or the count is unknown).
std::string LengthReason(std::string_view line, std::optional<unsigned> count) {
  const std::size_t digits = line.empty() ? 0 : line.size() - 1;  // without the ':'
  if (digits % 2 != 0)
    return "record has an odd number of hex digits";
  if (!count)
    return digits < 8 ? "record is shorter than a record's header" : std::string();
  const std::size_t expected = 10 + 2 * static_cast<std::size_t>(*count);
  if (digits < expected)
    return "record is shorter than its byte count says";
  if (digits > expected)
    return "record is longer than its byte count says";
  return {};
}

std::string HexByte(unsigned value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

std::string NotHexReason(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F)
    return "\"" + std::string(1, c) + "\" is not a hex digit";
  return "byte 0x" + HexByte(byte) + " is not a hex digit";
}

std::string TypeReason(unsigned type) {
  static const char* const kNames[] = {"extended segment address", "start segment address",
                                       "extended linear address", "start linear address"};
  if (type >= 2 && type <= 5)
    return "record type " + HexByte(type) + " (" + kNames[type - 2] + ") is not supported";
  return "record type " + HexByte(type) + " is not a record type";
}

class RecordReader {
 public:
  RecordReader(CharReader& reader, FirmwareImage& out) : m_reader(reader), m_out(out) {}

  Records Read();
  const RecordFault& Fault() const { return m_fault; }

 private:
  Records Fail(std::size_t offset, std::string reason, Records result = Records::Invalid) {
    m_fault = {offset, std::move(reason)};
    return result;
  }
  // A field that could not be read: the file ended, or a character is not a digit.
  Records FieldFault(Field field, std::size_t recordStart, std::optional<unsigned> count);
  // The line at `recordStart` does not begin a record.
  Records StartFault(std::size_t recordStart);

  CharReader& m_reader;
  FirmwareImage& m_out;
  RecordFault m_fault;
  // The previous record, and whether its line ended in CR LF (the reader takes any two
  // characters there, so a lone LF only shows at the next record).
  std::size_t m_previousStart = 0;
  bool m_previousEndedInCrLf = true;
};

Records RecordReader::FieldFault(Field field, std::size_t recordStart,
                                 std::optional<unsigned> count) {
  if (field == Field::Missing)
    return Fail(recordStart, "record is cut short: the file ends inside it");
  const std::size_t at = m_reader.Position() - 1;
  const char c = m_reader.At(at);
  if (c == '\r' || c == '\n') {
    const std::string reason = LengthReason(m_reader.LineFrom(recordStart), count);
    return Fail(recordStart,
                reason.empty() ? "record is shorter than its byte count says" : reason);
  }
  return Fail(at, NotHexReason(c));
}

Records RecordReader::StartFault(std::size_t recordStart) {
  if (!m_previousEndedInCrLf) {
    // The previous record took two characters of what follows it as its line end.
    const std::string_view previous = m_reader.LineFrom(m_previousStart);
    const std::size_t taken = recordStart - m_previousStart;
    return Fail(m_previousStart, previous.size() + 2 > taken
                                     ? "record is longer than its byte count says"
                                     : "record line does not end in CR LF");
  }
  const char c = m_reader.At(recordStart);
  if (c == '\r' || c == '\n')
    return Fail(recordStart, "empty line before the end-of-file record");
  // The tag block (tag lines, "=" separators) where records were still expected.
  if (m_reader.LineFrom(recordStart).find('=') != std::string_view::npos)
    return Fail(recordStart, "the end-of-file record is missing before this line");
  return Fail(recordStart, "record does not begin with \":\"");
}

Records RecordReader::Read() {
  while (true) {
    const std::size_t recordStart = m_reader.Position();
    const std::optional<char> start = m_reader.Next();
    if (!start)
      return Fail(recordStart, "the file ends without an end-of-file record");
    if (*start != ':')
      return StartFault(recordStart);

    unsigned count = 0;
    unsigned address = 0;
    unsigned type = 0;
    if (const Field field = ReadHex(m_reader, 2, count); field != Field::Ok)
      return FieldFault(field, recordStart, std::nullopt);
    if (const Field field = ReadHex(m_reader, 4, address); field != Field::Ok)
      return FieldFault(field, recordStart, std::nullopt);
    if (const Field field = ReadHex(m_reader, 2, type); field != Field::Ok)
      return FieldFault(field, recordStart, std::nullopt);
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;

    if (type == 0x01)
      return Records::Valid;
    if (type != 0x00)
      return Fail(recordStart, TypeReason(type), Records::InvalidReadTags);

    for (unsigned i = 0; i < count; ++i) {
      unsigned value = 0;
      if (const Field field = ReadHex(m_reader, 2, value); field != Field::Ok)
        return FieldFault(field, recordStart, count);
      sum += value;
      const unsigned byteAddress = address + i;  // no wrap at 0xFFFF: such bytes are dropped
      if (byteAddress >= kFirstApplicationAddress && byteAddress < kImageSize) {
        m_out.image[byteAddress] = static_cast<uint8_t>(value);
        m_out.pageHasData[byteAddress / kFlashPageSize] = true;
      }
    }
    unsigned checksum = 0;
    if (const Field field = ReadHex(m_reader, 2, checksum); field != Field::Ok)
      return FieldFault(field, recordStart, count);
    if (((sum + checksum) & 0xFF) != 0) {
      // A line longer than its count ends in what the reader took for the checksum.
      const std::string reason = LengthReason(m_reader.LineFrom(recordStart), count);
      return Fail(recordStart, reason.empty() ? "record checksum does not match" : reason,
                  Records::InvalidReadTags);
    }
    // The line end: exactly two characters, whatever they are.
    const std::optional<char> first = m_reader.Next();
    const std::optional<char> second = m_reader.Next();
    if (!first || !second)
      return Fail(m_reader.Size(), "the file ends without an end-of-file record");
    m_previousStart = recordStart;
    m_previousEndedInCrLf = *first == '\r' && *second == '\n';
  }
}

}  // namespace

std::string FirmwareFault::WithLine() const {
  return line == 0 ? reason : "line " + std::to_string(line) + ": " + reason;
}

std::string FirmwareFault::Describe(std::string_view fileName) const {
  return std::string(fileName) + (line == 0 ? ": " : " ") + WithLine();
}

bool ReadFirmwareImage(const std::filesystem::path& path, FirmwareImage& out,
                       FirmwareFault* fault) {
  out.Reset();
  FirmwareFault found;
  bool whole = false;
  try {
    std::optional<std::vector<char>> bytes =
        ReadRegularFile(path, kMaxFirmwareFileSize, &found.reason);
    if (bytes) {
      CharReader reader(std::move(*bytes));
      RecordReader records(reader, out);
      const Records result = records.Read();
      if (result != Records::Valid) {
        found.line = reader.LineOf(records.Fault().offset);
        found.reason = records.Fault().reason;
      }
      if (result != Records::Invalid)
        ReadTagBlock(reader, out);
      whole = result == Records::Valid;
    }
  } catch (const std::exception&) {  // out of memory
    found = {0, "too large to be read into memory"};
    whole = false;
  }
  if (fault)
    *fault = whole ? FirmwareFault{} : found;
  return whole;
}

FirmwareFault UpdateProblem(const FirmwareImage& image) {
  if (image.fwVersion.empty())
    return {0, "no FW_VERSION tag, so an update could not be confirmed"};
  if (std::none_of(image.pageHasData.begin(), image.pageHasData.end(),
                   [](bool flagged) { return flagged; }))
    return {0, "no application pages, so there is nothing to write"};
  return {};
}

}  // namespace jx
