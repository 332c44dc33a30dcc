/*
 * Calls write() in a loop until every byte is taken, resuming after partial writes and retrying
 * after EINTR.
 */
#include "write_all.h"

#include <unistd.h>

#include <cerrno>

namespace jx {

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      // A write that takes nothing would loop forever; setting EIO gives the caller's strerror a
      // reason.
      if (written == 0) {
        errno = EIO;
      }
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace jx
