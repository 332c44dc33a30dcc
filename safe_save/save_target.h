// Where a save writes: the folder that holds the file and the file's name in it, found from a
// path one step at a time, as the kernel walks a path, and following only the symbolic links
// that the kernel's protection of shared folders (fs.protected_symlinks) lets through, whether
// or not that protection is switched on.
#pragma once

#include <sys/stat.h>

#include <string>

#include "unique_fd.h"

namespace jxsave {

struct SaveTarget {
  // The folder, open for use with the *at calls (O_PATH); invalid when the path leads nowhere a
  // file can be saved.
  UniqueFd folder;
  // The file's name in the folder: an existing entry that is not a link, or a name that is free.
  std::string name;
  // Why there is no target, for a message.
  std::string failure;
};

// Follows `path` (absolute, or relative to the working folder) through its folders and links to
// the entry a save replaces. A link of the saving user's own leads on, so that the link stays
// and its target is replaced; a link that another user left in a shared folder does not, nor a
// loop of links, nor a path that ends in a folder.
SaveTarget FindSaveTarget(const std::string& path);

// A folder anyone may add to, where only an entry's owner may remove it (as /tmp).
bool IsSharedFolder(const struct stat& folder);

// Whether this process may follow `link` found in `folder`: always outside shared folders,
// and in one only when the link is this user's own or the folder owner's, as the kernel rules.
bool MayFollowLink(const struct stat& folder, const struct stat& link);

// Whether this process may write over `file` (an entry that is no link) found in `folder`, by
// the same rule as a link: the kernel's protection of regular files in shared folders
// (fs.protected_regular), whether or not that protection is switched on. Another user's file
// there may have been left for the user to save into, so as to read or change it afterwards.
bool MayReplaceFile(const struct stat& folder, const struct stat& file);

}  // namespace jxsave
