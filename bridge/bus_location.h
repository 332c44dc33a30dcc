// Where the device bus is and whether it may be used.
#pragma once

#include <filesystem>
#include <string_view>

namespace jxbridge {

class BusLocation {
 public:
  // $JX740_BUS_DIR when set and not empty, else $XDG_RUNTIME_DIR/jx740-bus, else
  // /tmp/jx740-bus-<uid>. Read at every call, so that a change of the environment is followed.
  static std::filesystem::path Directory();

  // Whether the open directory `dirFd` is owned by this user and not writable by group or
  // others. Any other directory could hold devices planted by someone else.
  static bool IsTrusted(int dirFd);

  // 1 to 64 characters of A-Z a-z 0-9 . _ -
  static bool IsValidName(std::string_view name);
};

}  // namespace jxbridge
