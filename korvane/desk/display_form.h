// How the console's diagnostics fields show a line sent to or received from the amplifier.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The diagnostics form of a received or sent line, as UTF-8: LF "[LF]", CR "[CR]", other bytes
// < 32 "_", the rest as text. A line that is valid UTF-8 keeps its characters; in any other
// line each byte of 128..255 is the character U+0080..U+00FF, as the console shows device texts.
// A received line therefore ends in "[CR][LF]".
std::string DisplayForm(std::string_view line);

}  // namespace korvane
