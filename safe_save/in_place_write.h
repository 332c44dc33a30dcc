// Rewriting a file through its own descriptor, for the files that cannot be replaced by a new
// one: the old content is copied aside first and written back when the new one does not fit.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace jxsave {

// Makes the regular file open read-write as `fd` (described by `old`, named `name` for the copy)
// hold `bytes`: first a copy of the old content in the user's private folder, then the space for
// the new content reserved, then the write. A write that fails puts the old content and length
// back. The setuid and setgid bits are cleared before the write: new content never runs with
// the old content's rights. Returns empty on success, else why it failed; when even the old
// content could not be put back, the text says where its copy is kept.
std::string RewriteInPlace(int fd, const struct stat& old, const std::string& name,
                           std::string_view bytes);

}  // namespace jxsave
