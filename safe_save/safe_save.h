// The save both programs use for the files a user names: the configuration console's Save As
// and the updater's script Save.
#pragma once

#include <string>
#include <string_view>

namespace jxsave {

struct SaveOutcome {
  bool saved = false;
  // Why the save failed, in a few words for a message (empty when saved).
  std::string failure;
};

// Makes the file at `path` hold exactly `bytes`, or leaves it exactly as it was.
//
// The path is followed step by step; a symbolic link is followed only where the kernel's
// protection of shared folders would let it be (see save_target.h), so a link stays a link and
// its target is saved. A new file or a file with one name is replaced whole: the bytes go to a
// temporary file beside it, are flushed to disk, take the old file's permissions (never its
// setuid and setgid bits), owner and group, and are renamed over it. A file that cannot be
// replaced so (its folder is closed to the user, or its owner could not be kept) or that has
// more names (outside shared folders, so that every name shows the new content) is rewritten in
// place, with a copy of the old content to go back to. A new file's permissions are what the
// umask and the folder make of 0666. An existing entry that is not a regular file, that cannot
// be opened for writing, or that another user left in a shared folder (neither the user's own
// nor the folder owner's, as for links) is not touched.
SaveOutcome SaveFileSafely(const std::string& path, std::string_view bytes);

}  // namespace jxsave
