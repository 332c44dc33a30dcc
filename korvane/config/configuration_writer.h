// Writing configuration files: the text for a desk, and a save that never destroys the file
// it replaces.
#pragma once

#include <string>

#include "desk_settings.h"

namespace korvane {

// The whole file for `desk`: UTF-8 (in practice ASCII), LF line ends, tab indents, levels in
// dB through the tables, all six strips of each kind. Positions outside the tables are
// clamped to the nearest end.
std::string ConfigurationText(const DeskSettings& desk);

// Replaces the file at `path` (or, for a symbolic link, the file it points to, so that the
// link stays a link) with `bytes`. The bytes go to a temporary file beside the target, are
// flushed to disk, take the old file's mode, owner and group and are renamed over the target.
// An existing target that cannot be opened for writing fails. Where no temporary file can be
// made beside it (or the owner cannot be kept), the target is written in place. On failure
// the temporary file is removed and the old file is left as it was; false is returned.
bool SaveFileSafely(const std::string& path, const std::string& bytes);

}  // namespace korvane
