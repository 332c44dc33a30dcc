// A folder only this user can enter, for the copy of a file that is being rewritten in place.
#pragma once

#include <string>

#include "unique_fd.h"

namespace jxsave {

// Opens (making it when missing, mode 0700) the first of: jx740-save under $XDG_RUNTIME_DIR,
// jx740-save under the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), each taken only
// when that folder is this user's own; else jx740-save-<uid> under $TMPDIR (else /tmp). A folder
// is used only when it is a folder reached without a link, owned by this user and closed to
// everyone else: one that someone else made or opened could show them the copy. `path` is the
// folder's path for messages. Invalid when none will do.
UniqueFd OpenPrivateFolder(std::string* path);

}  // namespace jxsave
