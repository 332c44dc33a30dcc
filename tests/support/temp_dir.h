// A private directory (mkdtemp, mode 0700) removed with everything in it at destruction.
#pragma once

#include <filesystem>
#include <string_view>

namespace jxtest {

class TempDir {
 public:
  // Made under $TMPDIR (else /tmp) with a name that starts with `prefix`. Throws
  // std::runtime_error when it cannot be made.
  explicit TempDir(std::string_view prefix = "jx740-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace jxtest
