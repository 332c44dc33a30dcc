// A save run in a child process, as another user and with a full disk where a test needs them:
// the child drops to the ids it is given (only root can) and stands in for a full disk with a
// file-size limit, SIGXFSZ ignored, so that writes past the limit fail with EFBIG.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace savetest {

struct ChildSetup {
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  std::vector<gid_t> groups;  // the supplementary groups, with `gid`
  std::optional<rlim_t> fileSizeLimit;
  std::optional<mode_t> umask;
  std::vector<std::pair<std::string, std::string>> environment;  // set in the child
};

struct ChildSave {
  bool ran = false;  // false: the child could not take the ids or the limit
  bool saved = false;
  std::string failure;
};

ChildSave SaveInChild(const ChildSetup& setup, const std::string& path, const std::string& bytes);

}  // namespace savetest
