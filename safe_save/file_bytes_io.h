// Whole writes and copies on open files, from the first byte, retried where a signal cut them
// short. Each returns 0 or the errno of the call that failed.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace jxsave {

// Writes all of `bytes` at the start of `fd`.
int WriteFromStart(int fd, std::string_view bytes);

// Copies `from`, from its first byte to its end, to the start of `to`; `copied` is how many
// bytes were copied (also on failure).
int CopyFromStart(int from, int to, off_t* copied);

}  // namespace jxsave
