// The service's log: one line per event on the error output. Under systemd (JOURNAL_STREAM set)
// each line starts with its priority as "<N>", which the journal reads; in a terminal the lines
// stand alone. Texts from outside (link names, models) are escaped.
#pragma once

#include <string_view>

namespace jx::daemon {

enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

void Log(Priority priority, std::string_view line);

}  // namespace jx::daemon
