// The amplifier's firmware date ("$QDI" item 6) as a file time: 100-ns intervals since
// 1601-01-01 00:00, the form in which the update rule compares dates.
#pragma once

#include <cstdint>
#include <string_view>

namespace jx::amplifier {

enum class DateReading { Unreadable, Invalid, Valid };

// Reads a compiler-style date ("Jun  2 2019"): the text splits at spaces (runs of spaces are one
// separator, leading spaces are skipped) into month, day and year; tokens after the third are
// not looked at. The month is a whole token matched case-insensitively against Jan..Dec; day
// and year are read with LenientNumber.
//   Unreadable (a token missing, unknown month): *stamp untouched.
//   Invalid (not a calendar date, or a year outside 1601..30827, the years a file time
//   covers in full): *stamp = 0.
//   Valid: *stamp = the file time of that date at midnight.
DateReading ReadFirmwareDate(std::string_view date, uint64_t* stamp);

// The file time of a calendar date at midnight (valid dates of years 1601..30827 only).
uint64_t FileTimeOf(int year, int month, int day);

}  // namespace jx::amplifier
