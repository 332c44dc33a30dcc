// Writing configuration files: the text for a desk (saved with jxsave::SaveFileSafely, which
// never destroys the file it replaces).
#pragma once

#include <string>

#include "desk_state.h"

namespace jx::desk {

// The whole file for `desk`: UTF-8 (in practice ASCII), LF line ends, tab indents, levels in
// dB through the tables, all six strips of each kind. Positions outside the tables are
// clamped to the nearest end.
std::string ConfigurationText(const DeskState& desk);

}  // namespace jx::desk
