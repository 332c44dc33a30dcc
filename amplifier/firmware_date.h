// Every reading of the amplifier's firmware date, in one place: the console's reading of the
// date ("$QDI" item 6) as a file time (100-ns intervals since 1601-01-01 00:00, the form in
// which the update rule compares dates), and the updaters' date line and the version they
// derive from a banner's build date. The two programs read the same texts by different rules
// (a whole month token against its first three letters, for one), and each keeps its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "identity.h"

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

// The updaters' date line built from items 6 and 7: a date of 11 characters or more gives its
// first 11, a space and the time; a shorter one stands alone.
std::string DateLine(std::string_view date, std::string_view time);
std::string DateLine(const Identity& identity);

// The firmware version derived from a banner holding "Version " and a build date, such as
// "Version Oct 19 2013 13:35:00" -> "2013.10.19.1335". Empty when "Version " is absent;
// "Unknown Firmware" when the date cannot be read, including a month word longer than 19
// characters. The fields are read as scanf reads "%s %d %d %d:%d:%d".
std::string VersionFromBanner(std::string_view banner);

}  // namespace jx::amplifier
