// New files under names nobody else holds, made inside an open folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "unique_fd.h"

namespace jxsave {

// Creates, read and write, a file in `folder` named `stem` followed by six random letters and
// digits, with `mode` (less the umask), never through a link and never over a file that is
// already there. `stem` is cut, at a character's boundary, so that the name fits a folder entry.
// Returns the open file and its name in `name`; an invalid descriptor with errno set when no
// file could be made.
UniqueFd CreateUniqueFile(int folder, std::string_view stem, mode_t mode, std::string* name);

// `name` cut to at most `limit` bytes without splitting a UTF-8 character.
std::string_view CutName(std::string_view name, size_t limit);

}  // namespace jxsave
