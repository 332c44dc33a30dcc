// The main of every test program: before any test runs, the process gets a home and XDG
// folders of its own (settings, recent files, presets, update history, locks, buses), removed
// at exit. Test programs run side by side, one process per test, and would otherwise share
// the stores that the programs keep for their user: one test's recent files or history would
// show up in another's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateUserFolders {
 public:
  PrivateUserFolders() {
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/jx740-test-user.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror(pattern.c_str());
      return;  // the tests run with the folders they were given
    }
    m_base = pattern;
    for (const char* name : {"home", "config", "config-dirs", "data", "state", "cache", "runtime"}) {
      std::filesystem::create_directory(m_base / name);
    }
    ::chmod((m_base / "runtime").c_str(), 0700);
    Set("HOME", "home");
    Set("XDG_CONFIG_HOME", "config");
    Set("XDG_CONFIG_DIRS", "config-dirs");
    Set("XDG_DATA_HOME", "data");
    Set("XDG_STATE_HOME", "state");
    Set("XDG_CACHE_HOME", "cache");
    Set("XDG_RUNTIME_DIR", "runtime");
  }
  ~PrivateUserFolders() {
    if (!m_base.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(m_base, ignored);
    }
  }
  PrivateUserFolders(const PrivateUserFolders&) = delete;
  PrivateUserFolders& operator=(const PrivateUserFolders&) = delete;

 private:
  void Set(const char* variable, const char* folder) {
    ::setenv(variable, (m_base / folder).c_str(), 1);
  }

  std::filesystem::path m_base;
};

}  // namespace

int main(int argc, char** argv) {
  const PrivateUserFolders folders;
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
