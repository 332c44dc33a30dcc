/*
 * Finds a folder that only this user can use by trying the candidates in order (runtime folder,
 * cache folder, then a uid-named folder under the temporary folder) and returning the first that
 * passes OpenCandidate's checks, along with its path. Each base is opened first, and its leaf is
 * made and opened relative to that descriptor, so the checks judge the folder that was actually
 * opened rather than a path looked up again.
 */
#include "private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace jxsave {

namespace {

struct Candidate {
  std::string base;
  std::string leaf;
  // False only for the temporary-folder candidate, whose base need not belong to this user.
  bool baseMustBeOurs = true;
};

std::string AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  // Unset or relative values count as empty, so they are skipped rather than resolved against the
  // working folder.
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::vector<Candidate> Candidates() {
  std::vector<Candidate> candidates;
  if (const std::string runtime = AbsoluteVariable("XDG_RUNTIME_DIR"); !runtime.empty()) {
    candidates.push_back({runtime, "jx740-save"});
  }
  std::string cache = AbsoluteVariable("XDG_CACHE_HOME");
  if (cache.empty()) {
    if (const std::string home = AbsoluteVariable("HOME"); !home.empty()) {
      cache = home + "/.cache";
    }
  }
  if (!cache.empty()) {
    candidates.push_back({cache, "jx740-save"});
  }
  std::string temporary = AbsoluteVariable("TMPDIR");
  candidates.push_back({temporary.empty() ? std::string("/tmp") : temporary,
                        "jx740-save-" + std::to_string(::geteuid()), false});
  return candidates;
}

UniqueFd OpenCandidate(const Candidate& candidate) {
  UniqueFd base(::open(candidate.base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!base.Valid() || ::fstat(base.Get(), &info) != 0) {
    return {};
  }
  if (candidate.baseMustBeOurs && info.st_uid != ::geteuid()) {
    return {};
  }
  // Already there is fine: what counts is what the folder turns out to be.
  ::mkdirat(base.Get(), candidate.leaf.c_str(), 0700);
  // O_NOFOLLOW makes a link in the leaf's place fail to open instead of leading elsewhere.
  UniqueFd folder(::openat(base.Get(), candidate.leaf.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.Valid() || ::fstat(folder.Get(), &info) != 0) {
    return {};
  }
  // The owner must be this user, with no group or other bits and full owner rights: 0700 passes,
  // while 0750 or 0500 fails.
  if (info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0 || (info.st_mode & 0700) != 0700) {
    return {};
  }
  return folder;
}

}  // namespace

// Returns invalid and leaves `path` unchanged when no candidate passes.
UniqueFd OpenPrivateFolder(std::string* path) {
  for (const Candidate& candidate : Candidates()) {
    if (UniqueFd folder = OpenCandidate(candidate); folder.Valid()) {
      *path = candidate.base + "/" + candidate.leaf;
      return folder;
    }
  }
  return {};
}

}  // namespace jxsave
