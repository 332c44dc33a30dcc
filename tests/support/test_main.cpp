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
#include <exception>
#include <filesystem>
#include <optional>

#include "temp_dir.h"

namespace {

// Made before any test runs, removed at exit with everything in it.
class PrivateUserFolders {
 public:
  PrivateUserFolders() {
    try {
      m_base.emplace("jx740-test-user");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s; the tests run with the folders they were given\n", e.what());
      return;
    }
    for (const char* name : {"home", "config", "config-dirs", "data", "state", "cache", "runtime"}) {
      std::filesystem::create_directory(m_base->Path() / name);
    }
    ::chmod((m_base->Path() / "runtime").c_str(), 0700);
    Set("HOME", "home");
    Set("XDG_CONFIG_HOME", "config");
    Set("XDG_CONFIG_DIRS", "config-dirs");
    Set("XDG_DATA_HOME", "data");
    Set("XDG_STATE_HOME", "state");
    Set("XDG_CACHE_HOME", "cache");
    Set("XDG_RUNTIME_DIR", "runtime");
  }

 private:
  void Set(const char* variable, const char* folder) {
    ::setenv(variable, (m_base->Path() / folder).c_str(), 1);
  }

  std::optional<jxtest::TempDir> m_base;
};

}  // namespace

int main(int argc, char** argv) {
  const PrivateUserFolders folders;
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
