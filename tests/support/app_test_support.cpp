/*
 * Small POSIX helpers for tests: a file's mode and owner through lstat, a sorted directory
 * listing, the shared object a function's code lives in through dladdr, and an environment
 * variable that is set for a scope and then put back.
 */
#include "app_test_support.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace jx::test {

std::optional<FileInfo> Inspect(const std::filesystem::path& path) {
  struct stat info {};
  // lstat reports a symbolic link itself, not the file it points to.
  if (lstat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  FileInfo result;
  // Masking with 0777 drops the file type and the setuid, setgid and sticky bits.
  result.permissions = info.st_mode & 0777;
  result.owner = info.st_uid;
  result.isDirectory = S_ISDIR(info.st_mode);
  result.isRegular = S_ISREG(info.st_mode);
  return result;
}

std::vector<std::string> Entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted, so results do not depend on the order the directory yields its entries.
  std::sort(names.begin(), names.end());
  return names;
}

std::string LibraryOf(const void* function) {
  Dl_info info{};
  if (!function || dladdr(function, &info) == 0 || !info.dli_fname) {
    return {};
  }
  return info.dli_fname;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name)) {
  if (const char* old = std::getenv(m_name.c_str())) {
    // Copied before setenv runs, because setenv may invalidate the pointer that getenv returned.
    m_saved = old;
  }
  if (value) {
    setenv(m_name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(m_name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (m_saved) {
    setenv(m_name.c_str(), m_saved->c_str(), 1);
  } else {
    unsetenv(m_name.c_str());
  }
}

}  // namespace jx::test
