// Writes a whole buffer to a descriptor, going on after short writes and interruptions.
#pragma once

#include <string_view>

namespace jx {

// False with errno set when a write fails (or takes nothing).
bool WriteAll(int fd, std::string_view bytes);

}  // namespace jx
