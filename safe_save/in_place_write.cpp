#include "in_place_write.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_bytes_io.h"
#include "private_folder.h"
#include "unique_fd.h"
#include "unique_file.h"

namespace jxsave {

namespace {

// Room for the random letters of the copy's name after the stem.
constexpr size_t kStemLimit = 200;

// Takes the blocks for `size` bytes without changing the file's length or content, so that a
// full disk is found before anything is overwritten. A file system that cannot reserve space is
// written all the same: the copy is there to go back to.
int ReserveSpace(int fd, off_t size) {
  if (size == 0) {
    return 0;
  }
  int result = 0;
  do {
    result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
  } while (result != 0 && errno == EINTR);
  if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS) {
    return 0;
  }
  return errno;
}

int WriteNew(int fd, std::string_view bytes) {
  if (const int error = WriteFromStart(fd, bytes)) {
    return error;
  }
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0) {
    return errno;
  }
  return 0;
}

int PutBack(int fd, int copy, off_t length) {
  off_t copied = 0;
  if (const int error = CopyFromStart(copy, fd, &copied)) {
    return error;
  }
  if (copied != length) {
    return EIO;
  }
  if (::ftruncate(fd, length) != 0 || ::fsync(fd) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace

std::string RewriteInPlace(int fd, const struct stat& old, const std::string& name,
                           std::string_view bytes) {
  std::string folderPath;
  const UniqueFd folder = OpenPrivateFolder(&folderPath);
  if (!folder.Valid()) {
    return "no private folder could hold a copy of the old file";
  }
  std::string copyName;
  const UniqueFd copy = CreateUniqueFile(
      folder.Get(), std::string(CutName(name, kStemLimit)) + ".old.", 0600, &copyName);
  if (!copy.Valid()) {
    return std::strerror(errno);
  }
  off_t oldLength = 0;
  int error = CopyFromStart(fd, copy.Get(), &oldLength);
  if (error == 0 && ::fsync(copy.Get()) != 0) {
    error = errno;
  }
  const off_t newLength = static_cast<off_t>(bytes.size());
  if (error == 0) {
    error = ReserveSpace(fd, newLength);
  }
  if (error != 0) {
    // Nothing of the old file was touched.
    ::unlinkat(folder.Get(), copyName.c_str(), 0);
    return std::strerror(error);
  }

  const mode_t rights = old.st_mode & 07777;
  const bool privileged = (rights & (S_ISUID | S_ISGID)) != 0;
  if (privileged) {
    // Only the owner (or root) may; for anyone else the kernel clears them at the write.
    ::fchmod(fd, rights & ~(S_ISUID | S_ISGID));
  }
  error = WriteNew(fd, bytes);
  if (error == 0) {
    ::unlinkat(folder.Get(), copyName.c_str(), 0);
    return {};
  }

  const int putBack = PutBack(fd, copy.Get(), oldLength);
  if (newLength > oldLength) {
    // Gives back the blocks reserved past the old end.
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, oldLength, newLength - oldLength);
  }
  if (privileged) {
    ::fchmod(fd, rights);
  }
  if (putBack != 0) {
    return std::string(std::strerror(error)) + "; the old content could not be put back (" +
           std::strerror(putBack) + ") and is kept in " + folderPath + "/" + copyName;
  }
  ::unlinkat(folder.Get(), copyName.c_str(), 0);
  return std::strerror(error);
}

}  // namespace jxsave
