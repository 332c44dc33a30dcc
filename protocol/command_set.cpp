/*
 * Implements the "$" protocol: building commands, classifying and matching replies, mode marks,
 * number parsing and identity values. kLetters maps code values to their three letters;
 * CodeLetters, BuildCommand and ClassifyReply all read it. FieldsOf decides which fields
 * BuildCommand writes. Every function works on its arguments alone, with no shared mutable state,
 * so calls may come in any order.
 */
#include "command_set.h"

#include <array>
#include <climits>

namespace jx {
namespace {

// Every built command ends with CR LF, and every reply must end with it too.
constexpr std::string_view kCrLf = "\r\n";

// Letters of codes 0 to 34, indexed by value; empty where a value has no code.
constexpr std::array<std::string_view, 33> kLetters = {
    "QPW", "SRS", "SDF", "SEI", "QEI", "CEI", "SVI", "IVI", "DVI", "QVI", "CVI",
    "SEO", "QEO", "CEO", "SVO", "IVO", "DVO", "QVO", "CVO", "SEE", "QEE", "CEE",
    "SEQ", "IEQ", "DEQ", "QEQ", "CEQ", "QDI", "",    "LPS", "ER1", "ER2", "ER3"};

// Which fields the builder gives a code; Refused for codes only ever received.
enum class Fields { Refused, Bare, Channel, OneCharArgument, TwoCharArgument };

// Codes not listed here, such as the C-lines, the error replies and Echo, are refused by
// BuildCommand.
Fields FieldsOf(CommandCode code) {
  using C = CommandCode;
  switch (code) {
    case C::QPW:
    case C::SRS:
      return Fields::Bare;
    case C::QEI:
    case C::IVI:
    case C::DVI:
    case C::QVI:
    case C::QEO:
    case C::IVO:
    case C::DVO:
    case C::QVO:
    case C::SEE:
    case C::QEE:
    case C::IEQ:
    case C::DEQ:
    case C::QEQ:
    case C::QDI:
    case C::LPS:
      return Fields::Channel;
    case C::SEI:
    case C::SEO:
      return Fields::OneCharArgument;
    case C::SDF:
    case C::SVI:
    case C::SVO:
    case C::SEQ:
      return Fields::TwoCharArgument;
    default:
      return Fields::Refused;
  }
}

// For example, mode '3' gives "$CUF:3:37".
std::string ModeMark(char mode) {
  std::string mark = "$CUF:";
  mark += mode;
  mark += ':';
  mark += kConfirmCode;
  return mark;
}

}  // namespace

std::string_view CodeLetters(CommandCode code) {
  const int value = static_cast<int>(code);
  // Out-of-range values, such as None or Echo, give an empty view rather than reading past the
  // table.
  if (value < 0 || value >= static_cast<int>(kLetters.size()))
    return {};
  return kLetters[value];
}

std::optional<std::string> BuildCommand(CommandCode code, char channel,
                                        std::optional<std::string_view> argument) {
  const Fields fields = FieldsOf(code);
  if (fields == Fields::Refused)
    return std::nullopt;

  std::string line = "$";
  line += CodeLetters(code);
  if (fields != Fields::Bare) {
    line += ':';
    line += channel;
  }
  // Bare and Channel codes ignore any argument. For example, SVI with channel '1' and argument
  // "05" builds "$SVI:1:05\r\n".
  if (argument && (fields == Fields::OneCharArgument || fields == Fields::TwoCharArgument)) {
    const std::size_t width = fields == Fields::OneCharArgument ? 1 : 2;
    // A short argument would put whatever follows it in memory on the wire.
    if (argument->size() < width)
      return std::nullopt;
    line += ':';
    // A longer argument is cut, so "123" for SVI sends "12".
    line += argument->substr(0, width);
  }
  line += kCrLf;
  return line;
}

bool ClassifyReply(std::string_view line, ClassifiedReply& out) {
  out = ClassifiedReply{};
  const std::size_t length = line.size();
  // Six bytes is the shortest form, "$QPW\r\n": a dollar sign, three letters and CR LF.
  if (length < 6 || line.substr(length - 2) != kCrLf)
    return false;

  bool known = false;
  // Only values 0 to 27 are searched, so LPS and the error replies do not classify.
  for (int value = 0; value <= static_cast<int>(CommandCode::QDI); ++value) {
    const std::string_view letters = kLetters[value];
    if (line[0] == '$' && line.substr(1, 3) == letters) {
      out.code = static_cast<CommandCode>(value);
      known = true;
      break;
    }
  }
  if (!known)
    return false;
  if (length == 6)
    return true;
  // A seven-byte line has ":" but no channel before the CR LF, so it is rejected.
  if (line[4] != ':' || length == 7)
    return false;
  out.channel = line[5];
  if (length == 8)
    return true;
  // A nine-byte line such as "$QEI:2:\r\n" has an empty argument field and is rejected.
  if (line[6] != ':' || length == 9)
    return false;
  // The argument runs from byte 7 up to the CR LF, so "$QEI:2:05\r\n" gives "05".
  out.argument = std::string(line.substr(7, length - 9));
  return true;
}

CommandCode MatchReply(std::string_view pending, std::string_view line) {
  if (pending.size() < 4 || line.size() < 4)
    return CommandCode::None;
  const std::string_view head = line.substr(0, 4);
  if (head == "$ER1")
    return CommandCode::ER1;
  if (head == "$ER2")
    return CommandCode::ER2;
  if (head == "$ER3")
    return CommandCode::ER3;
  // Only the first four bytes are compared, so pending "$QVI:1\r\n" and received "$QVI:2:05\r\n"
  // still match as Echo.
  if (head == pending.substr(0, 4))
    return CommandCode::Echo;
  return CommandCode::None;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only the ASCII letters A to Z are folded, and other bytes compare exactly.
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

std::string ApplicationModeMark() {
  return ModeMark('0');
}
std::string BootloaderModeMark() {
  return ModeMark('3');
}

bool IsApplicationModeMark(std::string_view serial) {
  return EqualsIgnoringCase(serial, ApplicationModeMark());
}

bool IsBootloaderModeMark(std::string_view serial) {
  return EqualsIgnoringCase(serial, BootloaderModeMark());
}

// For example, "  -12x" gives -12, and "99999999999" gives INT_MAX.
int LenientNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ')
    ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // The magnitude stays within INT_MAX + 1, so ten times it plus a digit fits in 64 bits.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    // Clamping on every digit keeps the magnitude bounded however many digits follow.
    if (magnitude > limit)
      magnitude = limit;
  }
  // For "-2147483648" the magnitude is INT_MIN's, whose negation fits in an int.
  return static_cast<int>(negative ? -magnitude : magnitude);
}

std::string IdentityQuery(char item) {
  std::string query = "$QDI:";
  query += item;
  query += kCrLf;
  return query;
}

std::optional<std::string> ProbeIdentityValue(std::string_view reply, char item) {
  std::string prefix = "$QDI:";
  prefix += item;
  prefix += ':';
  // Ten bytes is "$QDI:n:" plus at least one value byte plus CR LF, so "$QDI:1:AB\r\n" gives "AB".
  if (reply.size() < 10 || reply.substr(0, 7) != prefix || reply.substr(reply.size() - 2) != kCrLf)
    return std::nullopt;
  return std::string(reply.substr(7, reply.size() - 9));
}

std::string EchoedValue(std::string_view reply, std::string_view command, std::size_t echoLength) {
  if (echoLength == 0)
    return std::string(reply);
  // When the reply has no CR or LF, npos makes the first line the whole reply.
  const std::size_t lineEnd = reply.find_first_of("\r\n");
  const std::string_view firstLine = reply.substr(0, lineEnd);
  const std::size_t compared = echoLength - 1;
  // For example, with echoLength 5, command "$QDI:1\r\n" and reply "$QDI:1:X\r\n", the first four
  // bytes match and the value is "1:X".
  if (firstLine.size() <= echoLength || command.size() < compared ||
      firstLine.substr(0, compared) != command.substr(0, compared))
    return {};
  return std::string(firstLine.substr(echoLength));
}

}  // namespace jx
