// One updater at a time: the lock is per open file, so a second open of the same file in
// this process stands for a second updater as well as another process does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>

#include "app_test_support.h"
#include "instance_lock.h"
#include "temp_dir.h"

namespace jx::test {
namespace {

// Each test builds its own fixture, so m_path lies inside that test's m_dir.
class InstanceLockTest : public testing::Test {
 protected:
  jxtest::TempDir m_dir{"jx740-lock"};
  std::filesystem::path m_path = m_dir.Path() / "JX740_Updater.lock";
};

TEST_F(InstanceLockTest, SecondHolderIsBusyUntilTheFirstLetsGo) {
  InstanceLock first;
  InstanceLock second;
  std::string error;
  // Taken is the success result; error is printed only if the assertion fails.
  ASSERT_EQ(first.Acquire(m_path, &error), InstanceLock::Result::Taken) << error;
  // A second holder in the same process is refused with Busy, not Failed, and Held stays false.
  EXPECT_EQ(second.Acquire(m_path, &error), InstanceLock::Result::Busy);
  EXPECT_FALSE(second.Held());

  // The lock file must be a regular file with mode 0600, readable and writable by its owner only.
  const std::optional<FileInfo> file = Inspect(m_path);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->isRegular);
  EXPECT_EQ(file->permissions, 0600);

  // After Release, the still-living second object can take the lock, so Release alone ends the
  // exclusion.
  first.Release();
  EXPECT_EQ(second.Acquire(m_path, &error), InstanceLock::Result::Taken) << error;
}

TEST_F(InstanceLockTest, AnotherProcessIsBusy) {
  InstanceLock lock;
  std::string error;
  ASSERT_EQ(lock.Acquire(m_path, &error), InstanceLock::Result::Taken) << error;
  // The child's exit status carries its result: 0 only for Busy, 1 for anything else including
  // Taken.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child inherits the parent's open file, so it opens its own as a new updater does.
    InstanceLock other;
    std::string reason;
    // _exit ends the child here, so it never goes on into the rest of the test body or runs the
    // process's exit handlers.
    _exit(other.Acquire(m_path, &reason) == InstanceLock::Result::Busy ? 0 : 1);
  }
  int status = 0;
  // The parent reaps this exact child and accepts only a normal exit with status 0.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Leaving the scope destroys first without an explicit Release; the next Acquire succeeding shows
// the destructor frees the lock.
TEST_F(InstanceLockTest, EndsWithItsHolder) {
  {
    InstanceLock first;
    std::string error;
    ASSERT_EQ(first.Acquire(m_path, &error), InstanceLock::Result::Taken) << error;
  }
  InstanceLock next;
  std::string error;
  EXPECT_EQ(next.Acquire(m_path, &error), InstanceLock::Result::Taken) << error;
}

// m_path is a dangling symbolic link to target. Acquire must fail, name m_path in its error, and
// not create target through the link.
TEST_F(InstanceLockTest, SymbolicLinkIsNotFollowed) {
  const std::filesystem::path target = m_dir.Path() / "elsewhere";
  std::filesystem::create_symlink(target, m_path);
  InstanceLock lock;
  std::string error;
  EXPECT_EQ(lock.Acquire(m_path, &error), InstanceLock::Result::Failed);
  EXPECT_NE(error.find(m_path.string()), std::string::npos) << error;
  EXPECT_FALSE(Inspect(target));
}

// A std::nullopt environment value means the variable is left unset for that row.
struct LockPathCase {
  const char* name;
  std::optional<std::string> runtimeDir;
  std::optional<std::string> tmpDir;
  std::string expected;  // "<uid>" stands for the user id
};

// Test listings show the row's name instead of its fields.
void PrintTo(const LockPathCase& row, std::ostream* out) {
  *out << row.name;
}

class InstanceLockPathTest : public testing::TestWithParam<LockPathCase> {};

TEST_P(InstanceLockPathTest, LiesInTheRuntimeDirectoryElseCarriesTheUserId) {
  const LockPathCase& row = GetParam();
  ScopedEnv runtime("XDG_RUNTIME_DIR", row.runtimeDir);
  ScopedEnv tmp("TMPDIR", row.tmpDir);
  std::string expected = row.expected;
  // The five characters of "<uid>" are replaced by getuid(). For uid 1000,
  // "/tmp/JX740_Updater-<uid>.lock" becomes "/tmp/JX740_Updater-1000.lock".
  if (const std::size_t at = expected.find("<uid>"); at != std::string::npos) {
    expected.replace(at, 5, std::to_string(getuid()));
  }
  EXPECT_EQ(InstanceLock::DefaultPath(), expected);
}

// An absolute XDG_RUNTIME_DIR is used with the plain name. A relative one ("run") is ignored, so
// TMPDIR is used with a uid suffix. With neither set, /tmp is used with the uid.
INSTANTIATE_TEST_SUITE_P(
    Environments, InstanceLockPathTest,
    testing::Values(
        LockPathCase{"RuntimeDir", "/run/user/7", "/var/tmp", "/run/user/7/JX740_Updater.lock"},
        LockPathCase{"RelativeRuntimeDir", "run", "/var/tmp", "/var/tmp/JX740_Updater-<uid>.lock"},
        LockPathCase{"Neither", std::nullopt, std::nullopt, "/tmp/JX740_Updater-<uid>.lock"}),
    [](const testing::TestParamInfo<LockPathCase>& info) { return info.param.name; });

}  // namespace
}  // namespace jx::test
