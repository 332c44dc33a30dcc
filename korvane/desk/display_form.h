// How the console's diagnostics fields show a line sent to or received from the amplifier.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The diagnostics form of a received or sent line, as UTF-8: bytes >= 32 as the character with
// that code (128..255 as U+0080..U+00FF, encoded in UTF-8), LF "[LF]", CR "[CR]", other bytes
// < 32 "_". A received line therefore ends in "[CR][LF]".
std::string DisplayForm(std::string_view line);

}  // namespace korvane
