// The updater's private work folder: a fresh directory per running instance, made with
// mkdtemp (mode 0700) under the runtime directory, into which the carried bridge library
// and firmware image are written. A fresh name each run means no other user can have
// planted a library there beforehand.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace jx {

class WorkFolder {
 public:
  // The directory folders are made in: $XDG_RUNTIME_DIR when it is an absolute path, else
  // $TMPDIR when it is one, else /tmp.
  static std::filesystem::path DefaultBase();

  WorkFolder() = default;
  // Removes what it made (Remove).
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // Makes base / "JX740_Updater.XXXXXX" (empty base: DefaultBase()). False with the reason.
  bool Create(const std::filesystem::path& base, std::string* error);
  // Writes a new file `name` in the folder, mode 0600; never replaces or follows an
  // existing entry. False with the reason (a half-written file is deleted).
  bool WriteFile(std::string_view name, std::string_view bytes, std::string* error);
  // Deletes the files it wrote, then the folder; each step may fail silently (the folder
  // stays when it holds anything else).
  void Remove();

  bool Exists() const { return !m_path.empty(); }
  const std::filesystem::path& Path() const { return m_path; }
  std::filesystem::path FilePath(std::string_view name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
  std::vector<std::filesystem::path> m_files;
};

}  // namespace jx
