#include "safe_save.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_bytes_io.h"
#include "in_place_write.h"
#include "save_target.h"
#include "unique_fd.h"
#include "unique_file.h"

namespace jxsave {

namespace {

// "." + name + "." + six random letters must fit a folder entry; a longer name is cut in the
// temporary name only.
constexpr size_t kTemporaryStemLimit = NAME_MAX - 8;

SaveOutcome Saved() {
  return {true, {}};
}

SaveOutcome Failed(std::string why) {
  return {false, std::move(why)};
}

SaveOutcome Failed(int error) {
  return Failed(std::strerror(error));
}

void SyncFolder(int folder) {
  const UniqueFd open(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (open.Valid()) {
    ::fsync(open.Get());
  }
}

// How a replacement by rename ended.
enum class Replacement { kDone, kFailed, kNotPossible };

// Writes `bytes` to a new file beside the target and renames it over the target. kNotPossible
// (nothing written, `error` set) when no file can be made beside it or the old owner cannot be
// given to it; the caller may then write in place.
Replacement ReplaceByRename(const SaveTarget& target, const struct stat* old,
                            std::string_view bytes, int* error) {
  std::string temporary;
  // A new file is made with the mode it keeps, so that the umask and the folder's default
  // permissions apply as to any file the user makes; an old file's come after.
  UniqueFd file = CreateUniqueFile(
      target.folder.Get(), "." + std::string(CutName(target.name, kTemporaryStemLimit)) + ".",
      old != nullptr ? 0600 : 0666, &temporary);
  if (!file.Valid()) {
    *error = errno;
    return Replacement::kNotPossible;
  }
  const auto discard = [&](int why) {
    *error = why;
    ::unlinkat(target.folder.Get(), temporary.c_str(), 0);
  };
  if (old != nullptr) {
    struct stat made {};
    if (::fstat(file.Get(), &made) != 0) {
      discard(errno);
      return Replacement::kFailed;
    }
    if ((made.st_uid != old->st_uid || made.st_gid != old->st_gid) &&
        ::fchown(file.Get(), old->st_uid, old->st_gid) != 0) {
      discard(errno);
      return Replacement::kNotPossible;
    }
    if (::fchmod(file.Get(), old->st_mode & 0777) != 0) {
      discard(errno);
      return Replacement::kFailed;
    }
  }
  int written = WriteFromStart(file.Get(), bytes);
  if (written == 0 && ::fsync(file.Get()) != 0) {
    written = errno;
  }
  if (written == 0 && ::close(file.Release()) != 0) {
    written = errno;
  }
  if (written == 0 && ::renameat(target.folder.Get(), temporary.c_str(), target.folder.Get(),
                                 target.name.c_str()) != 0) {
    written = errno;
  }
  if (written != 0) {
    discard(written);
    return Replacement::kFailed;
  }
  SyncFolder(target.folder.Get());
  return Replacement::kDone;
}

SaveOutcome SaveNewFile(const SaveTarget& target, std::string_view bytes) {
  int error = 0;
  return ReplaceByRename(target, nullptr, bytes, &error) == Replacement::kDone ? Saved()
                                                                               : Failed(error);
}

SaveOutcome SaveInPlace(const SaveTarget& target, int fd, bool readable, const struct stat& old,
                        std::string_view bytes) {
  if (!readable) {
    return Failed("it can be written but not read, so no copy of it could be kept");
  }
  std::string failure = RewriteInPlace(fd, old, target.name, bytes);
  return failure.empty() ? Saved() : Failed(std::move(failure));
}

}  // namespace

SaveOutcome SaveFileSafely(const std::string& path, std::string_view bytes) {
  const SaveTarget target = FindSaveTarget(path);
  if (!target.folder.Valid()) {
    return Failed(target.failure);
  }
  // A device is never opened (opening some does something); a named pipe never waited on.
  struct stat entry {};
  if (::fstatat(target.folder.Get(), target.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(entry.st_mode)) {
    return Failed("it is not a regular file");
  }
  // Opened as it is, never through a link that took its place since. Read access is only needed
  // for an in-place write.
  constexpr int kOpen = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  bool readable = true;
  UniqueFd old(::openat(target.folder.Get(), target.name.c_str(), O_RDWR | kOpen));
  if (!old.Valid() && errno == EACCES) {
    readable = false;
    old = UniqueFd(::openat(target.folder.Get(), target.name.c_str(), O_WRONLY | kOpen));
  }
  if (!old.Valid()) {
    return errno == ENOENT ? SaveNewFile(target, bytes) : Failed(errno);
  }
  struct stat info {};
  struct stat folder {};
  if (::fstat(old.Get(), &info) != 0 || ::fstat(target.folder.Get(), &folder) != 0) {
    return Failed(errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return Failed("it is not a regular file");
  }
  if (!MayReplaceFile(folder, info)) {
    return Failed("it is a file that another user left in a shared folder");
  }
  // Every name of the file shows the new content. In a shared folder someone else may have
  // made the extra name, to have a file of the user's written through it: there only that
  // name is replaced.
  if (info.st_nlink > 1 && !IsSharedFolder(folder)) {
    return SaveInPlace(target, old.Get(), readable, info, bytes);
  }
  int error = 0;
  switch (ReplaceByRename(target, &info, bytes, &error)) {
    case Replacement::kDone:
      return Saved();
    case Replacement::kFailed:
      return Failed(error);
    case Replacement::kNotPossible:
      break;
  }
  return SaveInPlace(target, old.Get(), readable, info, bytes);
}

}  // namespace jxsave
