// Fitting progress lines to the terminal: a line wider than the screen wraps, and a redraw
// that moves the cursor up by rows then leaves the wrapped parts behind as stale lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace jx::update {

// The terminal's width in columns: the window size of `fd` when it is a terminal, else
// $COLUMNS when it is a positive number, else 80.
int TerminalColumns(int fd);

// The columns `text` takes on a terminal (UTF-8 without control characters, as Printable
// gives it): wide characters take two, combining ones none.
int DisplayWidth(std::string_view text);

// `text` cut to at most `columns` columns, ending in "…" when it was cut.
std::string FitEnd(std::string_view text, int columns);

// `text` cut to at most `columns` columns by taking out its middle for "…", so that two long
// link names that differ only at their end stay apart.
std::string FitMiddle(std::string_view text, int columns);

}  // namespace jx::update
