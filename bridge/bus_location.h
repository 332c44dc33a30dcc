// Where the device bus is and whether it may be used.
#pragma once

#include <filesystem>
#include <string_view>

namespace jxbridge {

class BusLocation {
 public:
  // $JX740_BUS_DIR when set and not empty, else $XDG_RUNTIME_DIR/jx740-bus when that is an
  // absolute path (an empty or relative one counts as unset), else /tmp/jx740-bus-<uid>. Read
  // at every call, so that a change of the environment is followed.
  static std::filesystem::path Directory();

  // Whether `dirFd`, opened from `path`, is a bus directory this user may trust: a directory
  // owned by this user and not writable by group or others, named by `path` either directly or
  // through a symbolic link that belongs to this user or to root. Any other directory could hold
  // devices planted by someone else; a link of someone else's could lead anywhere.
  static bool IsTrusted(const std::filesystem::path& path, int dirFd);

  // 1 to 64 characters of A-Z a-z 0-9 . _ -
  static bool IsValidName(std::string_view name);
};

}  // namespace jxbridge
