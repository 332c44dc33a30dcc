// Texts from outside (an amplifier's identity, a firmware file's tags, a file name or link
// name from the command line) as they may be shown on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace jx::cli {

// `text` made safe for a terminal: control characters (C0, DEL, and C1 in UTF-8) and bytes
// that are not UTF-8 shown as \xHH, and a backslash as \\, so that a device text or a file
// name cannot move the cursor, retitle or clear the terminal. A text that is not UTF-8 as a
// whole keeps only printable ASCII as it is. Escaping every text that came from outside,
// rather than filtering whole lines, keeps the program's own line ends and tabs.
std::string Printable(std::string_view text);

// Printable(text), or "-" for an empty text (a table cell with nothing known).
std::string OrDash(std::string_view text);

}  // namespace jx::cli
