#include "save_target.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace jxsave {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// Puts the parts of `path` in front of what is left to walk. A path that ends in "/" names a
// folder: a last "." makes sure that nothing else fits it.
void PutInFront(const std::string& path, std::deque<std::string>& pending) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) {
      parts.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  if (!path.empty() && path.back() == '/') {
    parts.emplace_back(".");
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

SaveTarget NoTarget(std::string why) {
  SaveTarget target;
  target.failure = std::move(why);
  return target;
}

SaveTarget NoTarget(int error) {
  return NoTarget(std::strerror(error));
}

UniqueFd OpenRoot() {
  return UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The text of the link open (O_PATH, not followed) as `link`; empty when it cannot be read.
std::string LinkText(int link) {
  std::vector<char> text(PATH_MAX + 1);
  const ssize_t length = ::readlinkat(link, "", text.data(), text.size());
  if (length <= 0 || static_cast<size_t>(length) >= text.size()) {
    return {};
  }
  return std::string(text.data(), static_cast<size_t>(length));
}

}  // namespace

bool IsSharedFolder(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

bool MayFollowLink(const struct stat& folder, const struct stat& link) {
  return link.st_uid == ::geteuid() || !IsSharedFolder(folder) || link.st_uid == folder.st_uid;
}

bool MayReplaceFile(const struct stat& folder, const struct stat& file) {
  return MayFollowLink(folder, file);
}

SaveTarget FindSaveTarget(const std::string& path) {
  if (path.empty()) {
    return NoTarget(ENOENT);
  }
  std::deque<std::string> pending;
  PutInFront(path, pending);
  UniqueFd folder(path.front() == '/' ? OpenRoot()
                                      : UniqueFd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)));
  int links = 0;
  std::string name;
  while (folder.Valid() && name.empty() && !pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    if (part == "." || part == "..") {
      if (last) {
        return NoTarget(EISDIR);
      }
      if (part == "..") {
        folder = UniqueFd(::openat(folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      }
      continue;
    }
    // The entry itself, never what it points at: a link is judged before it is followed.
    UniqueFd entry(::openat(folder.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.Valid()) {
      if (errno == ENOENT && last) {
        name = part;  // a new file
        continue;
      }
      return NoTarget(errno);
    }
    struct stat info {};
    if (::fstat(entry.Get(), &info) != 0) {
      return NoTarget(errno);
    }
    if (S_ISLNK(info.st_mode)) {
      struct stat folderInfo {};
      if (++links > kMaxLinks) {
        return NoTarget(ELOOP);
      }
      if (::fstat(folder.Get(), &folderInfo) != 0) {
        return NoTarget(errno);
      }
      if (!MayFollowLink(folderInfo, info)) {
        return NoTarget("it is a symbolic link that another user left in a shared folder");
      }
      const std::string text = LinkText(entry.Get());
      if (text.empty()) {
        return NoTarget(ENOENT);
      }
      PutInFront(text, pending);
      if (text.front() == '/') {
        folder = OpenRoot();
      }
      continue;
    }
    if (last) {
      name = part;
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      return NoTarget(ENOTDIR);
    }
    folder = std::move(entry);
  }
  if (!folder.Valid()) {
    return NoTarget(errno);
  }
  if (name.empty()) {
    return NoTarget(EISDIR);  // the root folder itself
  }
  SaveTarget target;
  target.folder = std::move(folder);
  target.name = std::move(name);
  return target;
}

}  // namespace jxsave
