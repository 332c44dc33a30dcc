/*
 * Clears and builds the text fields of the amplifier's identity. DateLine joins the date and time
 * replies, and VersionFromBanner makes a version from the banner's build date when the amplifier
 * gives none. The parse goes through BuildDateScanner, which walks one string_view with one
 * position, so its calls must come in the order of the fields. MonthNumber then turns the month
 * word into 1 to 12.
 */
#include "device_identity.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <optional>

namespace jx {

void DeviceIdentity::Clear() {
  banner.clear();
  modelName.clear();
  firmwareVersion.clear();
  hardwareModel.clear();
  hardwareRevision.clear();
  firmwareDate.clear();
  firmwareTime.clear();
}

std::string DateLine(std::string_view date, std::string_view time) {
  // The time is placed after the 12th byte of the date text, whose 12th byte becomes a
  // space; a shorter date keeps its terminator before that space.
  constexpr std::size_t kDateLength = 11;
  if (date.size() < kDateLength)
    return std::string(date);
  // Example: "Oct 19 2013" and "13:35:00" give "Oct 19 2013 13:35:00"; any date characters after
  // the 11th are dropped.
  std::string line(date.substr(0, kDateLength));
  line += ' ';
  line += time;
  return line;
}

namespace {

// A month word longer than this gives "Unknown Firmware" before MonthNumber looks at it.
constexpr std::size_t kMaxMonthWord = 19;

// Reads the fields the way the C library's scanf does for "%s %d %d %d:%d:%d".
class BuildDateScanner {
 public:
  explicit BuildDateScanner(std::string_view text) : m_text(text) {}

  // A word is the run of non-blank characters after any blanks; at the end of the text there is
  // none.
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
    // One sign is taken before the digits; a sign with no digits after it still fails.
    if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) {
      negative = m_text[m_pos] == '-';
      ++m_pos;
    }
    const std::size_t start = m_pos;
    // Once the value reaches 1,000,000,000, further digits are consumed but not added:
    // "12345678901" reads as 1234567890.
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

  // Unlike Word and Number it skips no blanks, so "13 :35" fails at the colon.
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

std::optional<int> MonthNumber(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Only the first three characters count, in any case, so "october" and "OCT." both give 10.
  if (word.size() < 3)
    return std::nullopt;
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    bool same = true;
    for (std::size_t i = 0; i < 3; ++i) {
      if (std::tolower(static_cast<unsigned char>(word[i])) !=
          std::tolower(static_cast<unsigned char>(kMonths[m][i])))
        same = false;
    }
    if (same)
      return static_cast<int>(m + 1);
  }
  return std::nullopt;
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
  // Each later field is read only when the one before it was read, so one gap stops the parse.
  const bool colon1 = hour && scanner.Literal(':');
  const std::optional<int> minute = colon1 ? scanner.Number() : std::nullopt;
  const bool colon2 = minute && scanner.Literal(':');
  const std::optional<int> second = colon2 ? scanner.Number() : std::nullopt;

  const std::optional<int> month =
      word && word->size() <= kMaxMonthWord ? MonthNumber(*word) : std::nullopt;
  if (!word || !day || !year || !hour || !minute || !second || !month)
    return "Unknown Firmware";

  std::array<char, DeviceIdentity::kTextSize> text{};
  // Seconds are read but left out: "Version Jan 5 2014 9:07:30" gives "2014.01.05.0907".
  std::snprintf(text.data(), text.size(), "%04d.%02d.%02d.%02d%02d", *year, *month, *day, *hour,
                *minute);
  return std::string(text.data());
}

}  // namespace jx
