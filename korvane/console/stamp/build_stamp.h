// When this build of the console was made, in the compiler's forms: the date as "Jun  2 2019"
// (three-letter month, day padded with a space to two characters, four-digit year) and the
// time as "06:43:00". Its source is compiled afresh on every build.
#pragma once

namespace korvane {

const char* BuildDate();
const char* BuildTime();

}  // namespace korvane
