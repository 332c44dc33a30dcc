/*
 * Creates, fills and removes the per-instance work folder with POSIX calls. Create picks the base
 * and makes a uniquely named directory. WriteFile adds files and records each one in m_files.
 * Remove unlinks exactly those files before it removes the directory, and the destructor repeats
 * this.
 */
#include "work_folder.h"

#include "write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace jx {

namespace {

constexpr char kFolderTemplate[] = "JX740_Updater.XXXXXX";

// An unset or relative value gives an empty path, so DefaultBase falls through to the next
// candidate.
std::filesystem::path AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value && value[0] == '/') {
    return value;
  }
  return {};
}

std::string SystemError(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::filesystem::path WorkFolder::DefaultBase() {
  std::filesystem::path base = AbsoluteFromEnvironment("XDG_RUNTIME_DIR");
  if (base.empty()) {
    base = AbsoluteFromEnvironment("TMPDIR");
  }
  return base.empty() ? std::filesystem::path("/tmp") : base;
}

WorkFolder::~WorkFolder() {
  Remove();
}

bool WorkFolder::Create(const std::filesystem::path& base, std::string* error) {
  Remove();
  // mkdtemp replaces the trailing XXXXXX in place, which is why the name is a writable string; the
  // result looks like base/JX740_Updater.k3Zq9P.
  std::string name = ((base.empty() ? DefaultBase() : base) / kFolderTemplate).string();
  if (!mkdtemp(name.data())) {
    *error = SystemError("Cannot create the work folder", name);
    return false;
  }
  m_path = name;
  // mkdtemp asks for 0700, which a umask could only narrow; make it exactly that.
  chmod(name.c_str(), 0700);
  return true;
}

bool WorkFolder::WriteFile(std::string_view name, std::string_view bytes, std::string* error) {
  const std::filesystem::path path = FilePath(name);
  // O_EXCL together with O_NOFOLLOW makes the open fail when anything already has that name, a
  // symbolic link included.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = SystemError("Cannot create", path);
    return false;
  }
  // The file is recorded as soon as it exists so that Remove deletes it; it is taken off the list
  // again on the failure paths after it has been unlinked.
  m_files.push_back(path);
  fchmod(fd, 0600);
  if (!WriteAll(fd, bytes)) {
    *error = SystemError("Cannot write", path);
    close(fd);
    unlink(path.c_str());
    m_files.pop_back();
    return false;
  }
  // close can report a write error that write() did not, so its result is checked as well.
  if (close(fd) != 0) {
    *error = SystemError("Cannot write", path);
    unlink(path.c_str());
    m_files.pop_back();
    return false;
  }
  return true;
}

void WorkFolder::Remove() {
  for (const std::filesystem::path& file : m_files) {
    unlink(file.c_str());
  }
  m_files.clear();
  if (!m_path.empty()) {
    // rmdir fails quietly when the folder still holds entries that this object did not write.
    rmdir(m_path.c_str());
    m_path.clear();
  }
}

}  // namespace jx
