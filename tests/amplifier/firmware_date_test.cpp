#include "firmware_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string_view>

namespace korvane {

using namespace jx::amplifier;

namespace {

// What an unreadable date must leave in place.
constexpr uint64_t kUntouched = 0x1234'5678'9ABC'DEF0;

struct DateCase {
  std::string_view date;
  DateReading reading;
  uint64_t stamp;
};

void PrintTo(const DateCase& c, std::ostream* os) {
  *os << "'" << c.date << "'";
}

class ReadFirmwareDateTest : public testing::TestWithParam<DateCase> {};

TEST_P(ReadFirmwareDateTest, ReadsTheDateOrSaysWhyNot) {
  const DateCase& c = GetParam();
  uint64_t stamp = kUntouched;
  EXPECT_EQ(ReadFirmwareDate(c.date, &stamp), c.reading);
  EXPECT_EQ(stamp, c.stamp);
}

using R = DateReading;

INSTANTIATE_TEST_SUITE_P(
    Dates, ReadFirmwareDateTest,
    testing::ValuesIn(std::vector<DateCase>{
        // Known file times pin the epoch and the day length.
        {"Jun  2 2019", R::Valid, 132039072000000000},
        {"Jan  1 1970", R::Valid, 116444736000000000},
        {"Jan 1 1601", R::Valid, 0},
        {"Dec 31 30827", R::Valid, 9223149024000000000},
        // Case, runs of spaces, leading spaces, trailing tokens and lenient numbers.
        {"jun 2 2019", R::Valid, FileTimeOf(2019, 6, 2)},
        {"   JUN   2   2019", R::Valid, FileTimeOf(2019, 6, 2)},
        {"Dec 31 2020 12:00:00", R::Valid, FileTimeOf(2020, 12, 31)},
        {"Jun 02x +2019y", R::Valid, FileTimeOf(2019, 6, 2)},
        // Leap days.
        {"Feb 29 2020", R::Valid, FileTimeOf(2020, 2, 29)},
        {"Feb 29 2000", R::Valid, FileTimeOf(2000, 2, 29)},
        {"Feb 29 2019", R::Invalid, 0},
        {"Feb 29 1900", R::Invalid, 0},
        // A token missing or no month: the stamp stays.
        {"Foo 2 2019", R::Unreadable, kUntouched},
        {"Jun 2019", R::Unreadable, kUntouched},
        {"June 2 2019", R::Unreadable, kUntouched},
        {"2 Jun 2019", R::Unreadable, kUntouched},
        {"", R::Unreadable, kUntouched},
        {"     ", R::Unreadable, kUntouched},
        // Read but not a date a file time holds: the stamp is cleared.
        {"Feb 30 2019", R::Invalid, 0},
        {"Apr 31 2019", R::Invalid, 0},
        {"Jan 32 2019", R::Invalid, 0},
        {"Jan 0 2019", R::Invalid, 0},
        {"Jan xx 2019", R::Invalid, 0},
        {"Jan -1 2019", R::Invalid, 0},
        {"Dec 31 1600", R::Invalid, 0},
        {"Jan 1 30828", R::Invalid, 0},
        {"Jan 1 -2019", R::Invalid, 0},
        // Huge numbers saturate rather than wrap round to 2 June 2019.
        {"Jun 4294967298 2019", R::Invalid, 0},
        {"Jun 2 4294969315", R::Invalid, 0},
        {"Jun 99999999999999999999 2019", R::Invalid, 0},
        {"Jun 2 99999999999999999999", R::Invalid, 0},
        {"Jun 2 -99999999999999999999", R::Invalid, 0},
        // Nor are day and year cut to the width of a calendar field (2 June 2019 again).
        {"Jun 258 2019", R::Invalid, 0},
        {"Jun 2 67555", R::Invalid, 0},
    }));

}  // namespace
}  // namespace korvane
