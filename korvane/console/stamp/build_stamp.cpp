// Compiled afresh on every build (the build copies it anew first), so that the date and
// time are the build's, not those of the last change to the console.
#include "build_stamp.h"

namespace korvane {

const char* BuildDate() {
  return __DATE__;
}

const char* BuildTime() {
  return __TIME__;
}

}  // namespace korvane
