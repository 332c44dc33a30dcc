/*
 * Builds the notice: one amplifier gets a singular wording, any other count gets the number put in
 * front of a plural wording, so 3 gives "3 amplifiers are attached ..."; callers pass at least
 * one.
 */
#include "access_notice.h"

namespace jxui {

std::string AccessNoticeText(uint32_t count) {
  if (count == 1) {
    return "An amplifier is attached that this user may not open.\n\n"
           "To use it without root, install the udev rule that comes with the package "
           "(/usr/lib/udev/rules.d/70-jx740.rules), or add this user to the group plugdev and "
           "log in again. Then unplug the amplifier and plug it in again.";
  }
  return std::to_string(count) +
         " amplifiers are attached that this user may not open.\n\n"
         "To use them without root, install the udev rule that comes with the package "
         "(/usr/lib/udev/rules.d/70-jx740.rules), or add this user to the group plugdev and "
         "log in again. Then unplug the amplifiers and plug them in again.";
}

}  // namespace jxui
