/*
 * Both functions work through pread and pwrite at explicit offsets, so the descriptors' own file
 * positions are neither used nor moved; CopyFromStart reads 64 KiB at a time and passes each chunk
 * to the same write loop that WriteFromStart uses.
 */
#include "file_bytes_io.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace jxsave {

namespace {

int WriteAt(int fd, const char* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t written =
        ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    // A signal that interrupts the call before any byte is written only retries it.
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      return errno;
    }
    // A write of zero bytes would otherwise loop forever, so it ends as EIO.
    if (written == 0) {
      return EIO;
    }
    done += static_cast<size_t>(written);
  }
  return 0;
}

}  // namespace

int WriteFromStart(int fd, std::string_view bytes) {
  return WriteAt(fd, bytes.data(), bytes.size(), 0);
}

int CopyFromStart(int from, int to, off_t* copied) {
  std::array<char, 64 * 1024> buffer{};
  *copied = 0;
  for (;;) {
    // The read offset is the count already copied, so each chunk lands at the same offset in `to`.
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), *copied);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return errno;
    }
    if (got == 0) {
      return 0;
    }
    // On failure *copied counts only the chunks written whole.
    if (const int error = WriteAt(to, buffer.data(), static_cast<size_t>(got), *copied)) {
      return error;
    }
    *copied += got;
  }
}

}  // namespace jxsave
