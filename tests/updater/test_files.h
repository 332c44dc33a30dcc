// Files and directories the updater's tests make for themselves.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace jx::test {

// A private directory (mode 0700) removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

// The file the repository holds as the built-in firmware image.
std::filesystem::path CommittedFirmwarePath();

}  // namespace jx::test
