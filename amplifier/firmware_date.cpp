#include "firmware_date.h"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>

#include "command_set.h"
#include "identity.h"

namespace jx::amplifier {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A file time is a signed 64-bit count; it ends in September 30828, so 30827 is the last
// year it holds whole.
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;
constexpr uint64_t kTicksPerDay = 24ULL * 60 * 60 * 10'000'000;

// The next space-separated token from `at` on; empty when the text has no more.
std::string_view NextToken(std::string_view text, std::size_t& at) {
  while (at < text.size() && text[at] == ' ')
    ++at;
  const std::size_t begin = at;
  while (at < text.size() && text[at] != ' ')
    ++at;
  return text.substr(begin, at - begin);
}

// Month 1..12, or 0 for a token that names none.
int MonthOf(std::string_view token) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (EqualsIgnoringCase(token, kMonths[i])) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

std::chrono::year_month_day DateOf(int year, int month, int day) {
  return std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
         std::chrono::day{static_cast<unsigned>(day)};
}

}  // namespace

uint64_t FileTimeOf(int year, int month, int day) {
  using std::chrono::sys_days;
  const auto days = sys_days(DateOf(year, month, day)) - sys_days(DateOf(kFirstYear, 1, 1));
  return static_cast<uint64_t>(days.count()) * kTicksPerDay;
}

DateReading ReadFirmwareDate(std::string_view date, uint64_t* stamp) {
  std::size_t at = 0;
  const std::string_view monthToken = NextToken(date, at);
  const std::string_view dayToken = NextToken(date, at);
  const std::string_view yearToken = NextToken(date, at);
  if (yearToken.empty())
    return DateReading::Unreadable;
  const int month = MonthOf(monthToken);
  if (month == 0)
    return DateReading::Unreadable;

  const int day = LenientNumber(dayToken);
  const int year = LenientNumber(yearToken);
  // Checked before they become calendar fields, which keep a day in 8 bits and a year in 16
  // and would turn an out-of-range number into a plausible date.
  if (year < kFirstYear || year > kLastYear || day < 1 || day > 31 ||
      !DateOf(year, month, day).ok()) {
    *stamp = 0;
    return DateReading::Invalid;
  }
  *stamp = FileTimeOf(year, month, day);
  return DateReading::Valid;
}

std::string DateLine(std::string_view date, std::string_view time) {
  // The time is placed after the 12th byte of the date text, whose 12th byte becomes a
  // space; a shorter date keeps its terminator before that space.
  constexpr std::size_t kDateLength = 11;
  if (date.size() < kDateLength)
    return std::string(date);
  std::string line(date.substr(0, kDateLength));
  line += ' ';
  line += time;
  return line;
}

std::string DateLine(const Identity& identity) {
  return DateLine(identity.firmwareDate, identity.firmwareTime);
}

namespace {

constexpr std::size_t kMaxMonthWord = 19;

// Reads the fields the way the C library's scanf does for "%s %d %d %d:%d:%d".
class BuildDateScanner {
 public:
  explicit BuildDateScanner(std::string_view text) : m_text(text) {}

  std::optional<std::string_view> Word() {
    SkipBlanks();
    const std::size_t start = m_pos;
    while (m_pos < m_text.size() && !IsBlank(m_text[m_pos]))
      ++m_pos;
    if (m_pos == start)
      return std::nullopt;
    return m_text.substr(start, m_pos - start);
  }

  std::optional<int> Number() {
    SkipBlanks();
    bool negative = false;
    if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) {
      negative = m_text[m_pos] == '-';
      ++m_pos;
    }
    const std::size_t start = m_pos;
    long long value = 0;
    while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) {
      // Saturate: a banner is untrusted text from the device.
      if (value < 1000000000)
        value = value * 10 + (m_text[m_pos] - '0');
      ++m_pos;
    }
    if (m_pos == start)
      return std::nullopt;
    return static_cast<int>(negative ? -value : value);
  }

  bool Literal(char c) {
    if (m_pos >= m_text.size() || m_text[m_pos] != c)
      return false;
    ++m_pos;
    return true;
  }

 private:
  static bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
  void SkipBlanks() {
    while (m_pos < m_text.size() && IsBlank(m_text[m_pos]))
      ++m_pos;
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
};

// Month 1..12 of a word whose first three letters name one, whatever follows them.
std::optional<int> MonthNumber(std::string_view word) {
  if (word.size() < 3)
    return std::nullopt;
  const int month = MonthOf(word.substr(0, 3));
  return month == 0 ? std::nullopt : std::optional<int>(month);
}

}  // namespace

std::string VersionFromBanner(std::string_view banner) {
  static constexpr std::string_view kMarker = "Version ";
  const std::size_t at = banner.find(kMarker);
  if (at == std::string_view::npos)
    return {};

  BuildDateScanner scanner(banner.substr(at + kMarker.size()));
  const std::optional<std::string_view> word = scanner.Word();
  const std::optional<int> day = scanner.Number();
  const std::optional<int> year = scanner.Number();
  const std::optional<int> hour = scanner.Number();
  const bool colon1 = hour && scanner.Literal(':');
  const std::optional<int> minute = colon1 ? scanner.Number() : std::nullopt;
  const bool colon2 = minute && scanner.Literal(':');
  const std::optional<int> second = colon2 ? scanner.Number() : std::nullopt;

  const std::optional<int> month =
      word && word->size() <= kMaxMonthWord ? MonthNumber(*word) : std::nullopt;
  if (!word || !day || !year || !hour || !minute || !second || !month)
    return "Unknown Firmware";

  std::array<char, 32> text{};  // the version field of the updater's reading
  std::snprintf(text.data(), text.size(), "%04d.%02d.%02d.%02d%02d", *year, *month, *day, *hour,
                *minute);
  return std::string(text.data());
}

}  // namespace jx::amplifier
