// One updater at a time: the lock is per open file, so a second open of the same file in
// this process stands for a second updater as well as another process does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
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

class InstanceLockTest : public testing::Test {
 protected:
  jxtest::TempDir m_dir{"jx740-lock"};
  std::filesystem::path m_path = m_dir.Path() / "JX740_Updater.lock";
};

TEST_F(InstanceLockTest, SecondHolderIsBusyUntilTheFirstLetsGo) {
  InstanceLock first;
  InstanceLock second;
  std::string error;
  ASSERT_EQ(first.Acquire(m_path, &error), InstanceLock::Result::Taken) << error;
  EXPECT_EQ(second.Acquire(m_path, &error), InstanceLock::Result::Busy);
  EXPECT_FALSE(second.Held());

  const std::optional<FileInfo> file = Inspect(m_path);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->isRegular);
  EXPECT_EQ(file->permissions, 0600);

  first.Release();
  EXPECT_EQ(second.Acquire(m_path, &error), InstanceLock::Result::Taken) << error;
}

TEST_F(InstanceLockTest, AnotherProcessIsBusy) {
  InstanceLock lock;
  std::string error;
  ASSERT_EQ(lock.Acquire(m_path, &error), InstanceLock::Result::Taken) << error;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child inherits the parent's open file, so it opens its own as a new updater does.
    InstanceLock other;
    std::string reason;
    _exit(other.Acquire(m_path, &reason) == InstanceLock::Result::Busy ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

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

// What may stand in the lock's place, and what the updater makes of it. Another user must
// never be able to keep the user's updaters from starting by planting something there first,
// nor may an updater run as root with the user's environment leave the user a lock file that
// is not theirs: such places are refused with a text that names them and says what to do,
// and left as they were.
constexpr uid_t kOtherUser = 65534;

enum class Who { Self, Other };

struct Place {
  std::filesystem::path folder;   // the lock's folder, not made yet
  std::filesystem::path lock;     // folder / "JX740_Updater.lock"
  std::filesystem::path outside;  // a path beside the folder, not made yet
};

struct PlantCase {
  const char* name;
  void (*plant)(const Place& place, int* holder);
  Who user;  // whom Acquire checks the place for
  InstanceLock::Result expected;
  const char* named;   // "folder" or "lock": which path the refusal must name
  const char* advice;  // what the refusal must tell to do
  bool needsRoot;      // to give files to another user
};

void PrintTo(const PlantCase& row, std::ostream* out) {
  *out << row.name;
}

void MakeFolder(const Place& place) {
  ASSERT_EQ(mkdir(place.folder.c_str(), 0700), 0);
}

void PlantFile(const std::filesystem::path& path, mode_t mode, uid_t owner) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchmod(fd, mode), 0);
  ASSERT_EQ(fchown(fd, owner, owner), 0);
  close(fd);
}

const PlantCase kPlantCases[] = {
    {"NothingThereYet", [](const Place&, int*) {}, Who::Self, InstanceLock::Result::Taken, nullptr,
     nullptr, false},
    {"SecondInstance",
     [](const Place& place, int* holder) {
       MakeFolder(place);
       *holder = open(place.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
       ASSERT_EQ(flock(*holder, LOCK_EX | LOCK_NB), 0);
     },
     Who::Self, InstanceLock::Result::Busy, nullptr, nullptr, false},
    // Taken for a running updater, it would keep the user's updaters out as long as its owner
    // liked.
    {"LockOfAnotherUserHeld",
     [](const Place& place, int* holder) {
       MakeFolder(place);
       PlantFile(place.lock, 0666, kOtherUser);
       *holder = open(place.lock.c_str(), O_RDONLY | O_CLOEXEC);
       ASSERT_EQ(flock(*holder, LOCK_SH | LOCK_NB), 0);
     },
     Who::Self, InstanceLock::Result::Failed, "lock", "Remove it", true},
    // Closed to everyone but its owner (and root).
    {"LockOfAnotherUserClosed",
     [](const Place& place, int*) {
       MakeFolder(place);
       PlantFile(place.lock, 0600, kOtherUser);
     },
     Who::Self, InstanceLock::Result::Failed, "lock", "Remove it", true},
    // Left by an updater run as root that kept the user's environment.
    {"LockOfRootInTheUsersFolder",
     [](const Place& place, int*) {
       MakeFolder(place);
       ASSERT_EQ(chown(place.folder.c_str(), kOtherUser, kOtherUser), 0);
       PlantFile(place.lock, 0600, 0);
     },
     Who::Other, InstanceLock::Result::Failed, "lock", "Remove it", true},
    {"FolderOfAnotherUser",
     [](const Place& place, int*) {
       MakeFolder(place);
       ASSERT_EQ(chown(place.folder.c_str(), kOtherUser, kOtherUser), 0);
     },
     Who::Self, InstanceLock::Result::Failed, "folder", "set TMPDIR", true},
    {"FolderOthersMayWrite",
     [](const Place& place, int*) {
       MakeFolder(place);
       ASSERT_EQ(chmod(place.folder.c_str(), 01777), 0);
     },
     Who::Self, InstanceLock::Result::Failed, "folder", "chmod 700", false},
    {"FolderIsALinkOfAnotherUser",
     [](const Place& place, int*) {
       ASSERT_EQ(mkdir(place.outside.c_str(), 0700), 0);
       ASSERT_EQ(symlink(place.outside.c_str(), place.folder.c_str()), 0);
       ASSERT_EQ(lchown(place.folder.c_str(), kOtherUser, kOtherUser), 0);
     },
     Who::Self, InstanceLock::Result::Failed, "folder", "set TMPDIR", true},
    {"FolderIsAFile", [](const Place& place, int*) { PlantFile(place.folder, 0644, kOtherUser); },
     Who::Self, InstanceLock::Result::Failed, "folder", "set TMPDIR", true},
    {"SymbolicLink",
     [](const Place& place, int*) {
       MakeFolder(place);
       ASSERT_EQ(symlink(place.outside.c_str(), place.lock.c_str()), 0);
     },
     Who::Self, InstanceLock::Result::Failed, "lock", "Remove it", false},
    // Opened for reading and writing a FIFO never waits, and it could be locked.
    {"Fifo",
     [](const Place& place, int*) {
       MakeFolder(place);
       ASSERT_EQ(mkfifo(place.lock.c_str(), 0600), 0);
     },
     Who::Self, InstanceLock::Result::Failed, "lock", "Remove it", false},
};

class InstanceLockPlantTest : public testing::TestWithParam<PlantCase> {
 protected:
  ~InstanceLockPlantTest() override {
    if (m_holder >= 0) {
      close(m_holder);
    }
  }
  jxtest::TempDir m_dir{"jx740-lock"};
  Place m_place{m_dir.Path() / "JX740_Updater-7",
                m_dir.Path() / "JX740_Updater-7" / "JX740_Updater.lock",
                m_dir.Path() / "elsewhere"};
  int m_holder = -1;
};

TEST_P(InstanceLockPlantTest, RefusesWhatIsNotTheUsersOwn) {
  const PlantCase& row = GetParam();
  if (row.needsRoot && geteuid() != 0) {
    GTEST_SKIP() << "giving files to another user needs root";
  }
  ASSERT_NO_FATAL_FAILURE(row.plant(m_place, &m_holder));
  const std::optional<FileInfo> folderBefore = Inspect(m_place.folder);
  const std::optional<FileInfo> lockBefore = Inspect(m_place.lock);
  const uid_t user = row.user == Who::Self ? geteuid() : kOtherUser;

  InstanceLock lock;
  std::string error;
  EXPECT_EQ(lock.Acquire(m_place.lock, &error, user), row.expected) << error;
  EXPECT_EQ(lock.Held(), row.expected == InstanceLock::Result::Taken);
  if (row.expected == InstanceLock::Result::Taken) {
    const std::optional<FileInfo> folder = Inspect(m_place.folder);
    ASSERT_TRUE(folder && folder->isDirectory);
    EXPECT_EQ(folder->permissions, 0700);
    const std::optional<FileInfo> file = Inspect(m_place.lock);
    ASSERT_TRUE(file && file->isRegular);
    EXPECT_EQ(file->permissions, 0600);
  }
  if (row.expected != InstanceLock::Result::Failed) {
    return;
  }
  const std::string named = std::string(row.named) == "folder"
                                ? "lock folder " + m_place.folder.string()
                                : "lock file " + m_place.lock.string();
  EXPECT_NE(error.find(named), std::string::npos) << error;
  EXPECT_NE(error.find(row.advice), std::string::npos) << error;
  // Left as it was found, and nothing made through a link.
  const std::optional<FileInfo> folderAfter = Inspect(m_place.folder);
  const std::optional<FileInfo> lockAfter = Inspect(m_place.lock);
  EXPECT_EQ(folderAfter.has_value(), folderBefore.has_value());
  EXPECT_EQ(lockAfter.has_value(), lockBefore.has_value());
  if (lockBefore && lockAfter) {
    EXPECT_EQ(lockAfter->owner, lockBefore->owner);
    EXPECT_EQ(lockAfter->permissions, lockBefore->permissions);
  }
  const std::optional<FileInfo> outside = Inspect(m_place.outside);
  if (outside && outside->isDirectory) {
    EXPECT_TRUE(Entries(m_place.outside).empty());
  } else {
    EXPECT_FALSE(outside);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, InstanceLockPlantTest, testing::ValuesIn(kPlantCases),
                         [](const testing::TestParamInfo<PlantCase>& info) {
                           return info.param.name;
                         });

struct LockPathCase {
  const char* name;
  const char* runtimeDir;  // "<own>": a private folder of the user's; nullptr: unset
  const char* tmpDir;      // nullptr: unset
  bool asAnotherUser;      // the user is not the runtime folder's owner (root with sudo -E)
  std::string expected;    // "<own>" as above, "<uid>" the user id
};

void PrintTo(const LockPathCase& row, std::ostream* out) {
  *out << row.name;
}

class InstanceLockPathTest : public testing::TestWithParam<LockPathCase> {
 protected:
  jxtest::TempDir m_runtime{"jx740-runtime"};
};

std::string Replaced(std::string text, const std::string& mark, const std::string& by) {
  if (const std::size_t at = text.find(mark); at != std::string::npos) {
    text.replace(at, mark.size(), by);
  }
  return text;
}

TEST_P(InstanceLockPathTest, LiesInTheUsersRuntimeFolderElseInAPrivateFolder) {
  const LockPathCase& row = GetParam();
  const uid_t user = row.asAnotherUser ? geteuid() + 1 : geteuid();
  const std::string own = m_runtime.Path().string();
  std::optional<std::string> runtime;
  if (row.runtimeDir) {
    runtime = Replaced(row.runtimeDir, "<own>", own);
  }
  ScopedEnv runtimeVariable("XDG_RUNTIME_DIR", runtime);
  ScopedEnv tmp("TMPDIR", row.tmpDir ? std::optional<std::string>(row.tmpDir) : std::nullopt);
  const std::string expected =
      Replaced(Replaced(row.expected, "<own>", own), "<uid>", std::to_string(user));
  EXPECT_EQ(InstanceLock::DefaultPath(user), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, InstanceLockPathTest,
    testing::Values(LockPathCase{"RuntimeDir", "<own>", "/var/tmp", false,
                                 "<own>/JX740_Updater.lock"},
                    LockPathCase{"RuntimeDirOfAnotherUser", "<own>", "/var/tmp", true,
                                 "/var/tmp/JX740_Updater-<uid>/JX740_Updater.lock"},
                    LockPathCase{"MissingRuntimeDir", "<own>/gone", nullptr, false,
                                 "/tmp/JX740_Updater-<uid>/JX740_Updater.lock"},
                    LockPathCase{"RelativeRuntimeDir", "run", "/var/tmp", false,
                                 "/var/tmp/JX740_Updater-<uid>/JX740_Updater.lock"},
                    LockPathCase{"Neither", nullptr, nullptr, false,
                                 "/tmp/JX740_Updater-<uid>/JX740_Updater.lock"}),
    [](const testing::TestParamInfo<LockPathCase>& info) { return info.param.name; });

}  // namespace
}  // namespace jx::test
