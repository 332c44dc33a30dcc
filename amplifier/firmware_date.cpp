#include "firmware_date.h"

#include <array>
#include <chrono>

#include "command_set.h"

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

}  // namespace jx::amplifier
