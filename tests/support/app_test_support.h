// What the updater shell's tests share: file modes and owners, the entries of a directory,
// an environment variable set for one test, and the shell's options for private paths.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace jx::test {

struct FileInfo {
  mode_t permissions = 0;  // the low nine bits
  uid_t owner = 0;
  bool isDirectory = false;
  bool isRegular = false;
};
// lstat of `path`; nullopt when there is nothing there.
std::optional<FileInfo> Inspect(const std::filesystem::path& path);

// The names in `directory`, sorted.
std::vector<std::string> Entries(const std::filesystem::path& directory);

// The file a loaded function's code comes from, as the dynamic loader names it.
std::string LibraryOf(const void* function);

// Sets (or with nullopt unsets) one environment variable and restores it at destruction.
// Only for tests that run no threads.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_saved;
};

}  // namespace jx::test
