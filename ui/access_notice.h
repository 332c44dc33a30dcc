// What both programs say, once a run, when amplifiers are attached that this user may not
// open: the device files of USB amplifiers belong to root unless the package's udev rule
// gives them to group plugdev and to the user at the seat.
#pragma once

#include <cstdint>
#include <string>

namespace jxui {

// The notice for `count` (at least one) such amplifiers.
std::string AccessNoticeText(uint32_t count);

}  // namespace jxui
