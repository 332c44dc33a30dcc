// The safe save against what a second local user and a full disk can do. CI runs as root: a
// case that needs another user gives files to uid 65534 or saves from a child that drops to it,
// and is skipped (saying so) without root. A file-size limit in the child stands in for a full
// disk.
#include "safe_save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "save_in_child.h"
#include "temp_dir.h"

namespace savetest {
namespace {

namespace fs = std::filesystem;
using jxsave::SaveFileSafely;
using jxtest::ReadFile;
using jxtest::WriteFile;
using Names = std::set<std::string>;

constexpr uid_t kOtherUser = 65534;  // plants links; saves from a folder closed to it
constexpr gid_t kOtherGroup = 65534;
// Shares kTeam with the team-member saver, so that saver can write this user's file only through
// the group bits.
constexpr uid_t kColleague = 65533;  // owns a file the other user may write through its group
constexpr gid_t kTeam = 4242;

// Effective uid 0 is needed to chown files and links to other users and for a child to switch to
// another uid.
bool IsRoot() {
  return ::geteuid() == 0;
}

// Every byte value, in an order that a shifted or shortened copy does not repeat.
std::string Bytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned value = seed;
  for (char& byte : bytes) {
    value = value * 1103515245u + 12345u;
    byte = static_cast<char>(value >> 16);
  }
  return bytes;
}

// lstat reports a link itself rather than its target. A failed call records a test failure and
// returns a zeroed struct.
struct stat Info(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The error_code form turns a missing folder into an empty set instead of throwing. The checks on
// runtime/jx740-save rely on this, because that folder may never have been made.
Names Entries(const fs::path& folder) {
  Names names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A folder with exactly `mode` (the umask does not apply) and the given owner.
fs::path MakeFolder(const fs::path& path, mode_t mode, uid_t owner = ::geteuid(),
                    gid_t group = ::getegid()) {
  // chmod sets the exact bits, including the sticky 01777, that mkdir filtered by the umask would
  // not guarantee. chmod comes after chown because changing a file's owner can clear setuid and
  // setgid bits.
  fs::create_directories(path);
  EXPECT_EQ(::chown(path.c_str(), owner, group), 0);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

// The same order as MakeFolder, so a 06755 file keeps its setuid and setgid bits. With the default
// owner and group, chown to oneself works without root.
fs::path MakeFile(const fs::path& path, const std::string& bytes, mode_t mode,
                  uid_t owner = ::geteuid(), gid_t group = ::getegid()) {
  WriteFile(path, bytes);
  EXPECT_EQ(::chown(path.c_str(), owner, group), 0);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

// Each test gets its own m_dir. Each case in a table works under Base(index), so cases never see
// one another's files.
class SafeSaveTest : public ::testing::Test {
 protected:
  // Another user must be able to pass through to the folders a case makes.
  void SetUp() override { ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0); }

  // For example, the case at index 2 uses m_dir/2.
  fs::path Base(size_t index) { return m_dir.Path() / std::to_string(index); }

  jxtest::TempDir m_dir{"jx740-safe-save"};
};

// The rows follow the kernel's rule for links in sticky, world-writable folders: a link is
// followed only when it belongs to the follower or to the folder's owner. A folder that is not
// sticky is not covered by the rule.
TEST_F(SafeSaveTest, LinksAreFollowedOnlyWhereTheKernelWould) {
  if (!IsRoot()) {
    GTEST_SKIP() << "giving a link to another user needs root";
  }
  const uid_t self = ::geteuid();
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool linkToFolder;  // the link stands for a folder on the way to the file
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in a shared folder", 01777, self, kOtherUser, false, false},
      {"another user's link to a folder, in a shared folder", 01777, self, kOtherUser, true, false},
      {"the user's own link in a shared folder", 01777, self, self, false, true},
      {"the folder owner's link in a shared folder", 01777, kOtherUser, kOtherUser, false, true},
      {"another user's link in an open folder that is not sticky", 0777, self, kOtherUser, false,
       true},
  };
  for (size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.what);
    // 0755 lets other users pass through to own and shared.
    MakeFolder(Base(index), 0755);
    const fs::path own = MakeFolder(Base(index) / "own", 0755);
    const fs::path notes = MakeFile(own / "notes.txt", "the user's notes", 0644);
    const fs::path shared = MakeFolder(Base(index) / "shared", c.folderMode, c.folderOwner);
    const fs::path link = shared / "desk.jxcx";
    // The link points either at the notes file or at the whole own folder.
    fs::create_symlink(c.linkToFolder ? own : notes, link);
    // lchown changes the owner of the link itself, not of its target.
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

    // In the folder case the link is a middle component of the path, shared/desk.jxcx/notes.txt,
    // not its last name.
    const jxsave::SaveOutcome outcome =
        SaveFileSafely(c.linkToFolder ? link / "notes.txt" : link, "new desk");
    EXPECT_EQ(outcome.saved, c.followed) << outcome.failure;
    EXPECT_EQ(outcome.failure.empty(), c.followed);
    EXPECT_EQ(ReadFile(notes), c.followed ? "new desk" : "the user's notes");
    // Whether the link was followed or refused, it stays a link, and no temporary name is left in
    // either folder.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Entries(shared), Names{"desk.jxcx"});
    EXPECT_EQ(Entries(own), Names{"notes.txt"});
  }
}

// A file that another user left in a shared folder could be read or changed by that user after
// the save: it is refused as the kernel's protection of regular files there would refuse it.
TEST_F(SafeSaveTest, AFileAnotherUserLeftInASharedFolderIsNotSavedInto) {
  const uid_t self = ::geteuid();
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t fileOwner;
    bool saved;
  };
  const Case cases[] = {
      {"another user's file in a shared folder", 01777, self, kOtherUser, false},
      {"another user's file in a third user's shared folder", 01777, kColleague, kOtherUser, false},
      {"the folder owner's file in a shared folder", 01777, kOtherUser, kOtherUser, true},
      {"the user's own file in another user's shared folder", 01777, kOtherUser, self, true},
      {"another user's file in an open folder that is not sticky", 0777, self, kOtherUser, true},
  };
  const std::string old = Bytes(3000, 3);
  std::vector<std::string> skipped;
  for (size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.what);
    // A row needs root whenever the folder or the file belongs to someone else. Skipped rows are
    // collected so the other rows still run.
    if ((c.folderOwner != self || c.fileOwner != self) && !IsRoot()) {
      skipped.push_back(c.what);
      continue;
    }
    const fs::path shared = MakeFolder(Base(index), c.folderMode, c.folderOwner);
    // Mode 0666 would let any user write the file, so only its owner decides the outcome.
    const fs::path path = MakeFile(shared / "venue.jxcx", old, 0666, c.fileOwner, c.fileOwner);
    // Taken before the save so that a refusal can be shown to leave the inode and mtime untouched.
    const struct stat before = Info(path);

    const jxsave::SaveOutcome outcome = SaveFileSafely(path, "the operator's desk");
    EXPECT_EQ(outcome.saved, c.saved) << outcome.failure;
    EXPECT_EQ(outcome.failure,
              c.saved ? "" : "it is a file that another user left in a shared folder");
    // EXPECT_TRUE on a comparison keeps a failure from printing 3000 raw bytes.
    EXPECT_TRUE(ReadFile(path) == (c.saved ? "the operator's desk" : old));
    const struct stat after = Info(path);
    // Owner and mode must match even after a successful save.
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // Only a refusal requires the same inode and mtime, since a save may put a new inode under the
    // name.
    if (!c.saved) {
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    EXPECT_EQ(Entries(shared), Names{"venue.jxcx"});
  }
  // The skip is reported after the loop, so the rows that ran still count. Only the first skipped
  // description is named.
  if (!skipped.empty()) {
    GTEST_SKIP() << "another user's cases need root: " << skipped.front() << ", ...";
  }
}

TEST_F(SafeSaveTest, ALinkLoopFailsAndStaysAsItWas) {
  const fs::path folder = m_dir.Path();
  // self.jxcx points to itself, and back.jxcx and there.jxcx point to each other, so resolving
  // either saved name never reaches a file.
  fs::create_symlink("self.jxcx", folder / "self.jxcx");
  fs::create_symlink("there.jxcx", folder / "back.jxcx");
  fs::create_symlink("back.jxcx", folder / "there.jxcx");
  for (const char* name : {"self.jxcx", "back.jxcx"}) {
    SCOPED_TRACE(name);
    const jxsave::SaveOutcome outcome = SaveFileSafely(folder / name, "new desk");
    EXPECT_FALSE(outcome.saved);
    EXPECT_FALSE(outcome.failure.empty());
  }
  // All three links and their targets must be exactly as made, with no temporary names beside
  // them.
  EXPECT_EQ(Entries(folder), (Names{"self.jxcx", "back.jxcx", "there.jxcx"}));
  EXPECT_EQ(fs::read_symlink(folder / "self.jxcx"), "self.jxcx");
  EXPECT_EQ(fs::read_symlink(folder / "back.jxcx"), "there.jxcx");
  EXPECT_EQ(fs::read_symlink(folder / "there.jxcx"), "back.jxcx");
}

// Each way a save can go, first on a full disk (nothing may change), then with room (the new
// content, under the old owner, group and mode, on every name of the file).
TEST_F(SafeSaveTest, AFullDiskLeavesTheOldFileByteForByteOnEveryPath) {
  const std::string old = Bytes(3000, 1);
  const std::string fresh = Bytes(20000, 2);
  // The 3000-byte old content fits under 8192 bytes, but the 20000-byte new content cannot be
  // written in full by the limited child.
  constexpr rlim_t kLimit = 8192;  // room for the old content, not the new
  struct Scene {
    fs::path path;                    // the name saved
    std::vector<fs::path> names;      // the old file's names that take the new content
    // For example, a second hard link in a shared folder keeps the old inode when only the saved
    // name is replaced.
    std::vector<fs::path> keptNames;  // its names that keep the old content in any case
    ChildSetup saver;
  };
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<Scene(const fs::path& folder)> make;
  };
  // An empty setup leaves the child with the test's own identity.
  const ChildSetup self{};
  // The child drops to kOtherUser with only its own group.
  ChildSetup other{.uid = kOtherUser, .gid = kOtherGroup, .groups = {kOtherGroup}};
  ChildSetup teamMember{.uid = kOtherUser, .gid = kOtherGroup, .groups = {kOtherGroup, kTeam}};
  const Case cases[] = {
      {"an ordinary file", false,
       [&](const fs::path& folder) {
         const fs::path path = MakeFile(folder / "desk.jxcx", old, 0640);
         return Scene{path, {path}, {}, self};
       }},
      {"a new file", false,
       [&](const fs::path& folder) {
         // No existing file, so names is empty and the checks after the second save look at the
         // path alone.
         return Scene{folder / "desk.jxcx", {}, {}, self};
       }},
      {"a name too long to make a temporary name of", false,
       [&](const fs::path& folder) {
         // 251 characters plus ".txt" make a 255-byte name, the usual Linux limit for one name, so
         // no longer name can be formed beside it.
         const fs::path path = MakeFile(folder / (std::string(251, 'd') + ".txt"), old, 0644);
         return Scene{path, {path}, {}, self};
       }},
      {"a file with two names", false,
       [&](const fs::path& folder) {
         const fs::path path = MakeFile(folder / "desk.jxcx", old, 0644);
         // Both names share one inode, and both must show the new content after the save.
         fs::create_hard_link(path, folder / "copy.jxcx");
         return Scene{path, {path, folder / "copy.jxcx"}, {}, self};
       }},
      {"a file with two names in a shared folder, where only the saved name is replaced", false,
       [&](const fs::path& folder) {
         // This turns the already created 0755 folder into a sticky, world-writable one.
         MakeFolder(folder, 01777);
         const fs::path path = MakeFile(folder / "desk.jxcx", old, 0644);
         fs::create_hard_link(path, folder / "planted.jxcx");
         return Scene{path, {path}, {folder / "planted.jxcx"}, self};
       }},
      {"a writable file in a folder closed to the user", true,
       [&](const fs::path& folder) {
         // Owned by the test user with mode 0755, so the child as kOtherUser can write its own
         // file but cannot create names beside it.
         MakeFolder(folder, 0755);
         const fs::path path = MakeFile(folder / "desk.jxcx", old, 0644, kOtherUser, kOtherGroup);
         return Scene{path, {path}, {}, other};
       }},
      {"a colleague's file the user may write through its group", true,
       [&](const fs::path& folder) {
         // The child reaches the folder and the file only through kTeam. It does not own the file,
         // yet the colleague's owner and group must be kept.
         MakeFolder(folder, 0775, ::geteuid(), kTeam);
         const fs::path path = MakeFile(folder / "desk.jxcx", old, 0664, kColleague, kTeam);
         return Scene{path, {path}, {}, teamMember};
       }},
  };
  std::vector<std::string> skipped;
  for (size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !IsRoot()) {
      skipped.push_back(c.what);
      continue;
    }
    MakeFolder(Base(index), 0755);
    const fs::path folder = MakeFolder(Base(index) / "files", 0755);
    Scene scene = c.make(folder);
    // With no uid in the setup, the saver is the test's own user.
    const uid_t saver = scene.saver.uid.value_or(::geteuid());
    // The saver's own runtime folder, where the copy of an old file goes.
    const fs::path runtime =
        MakeFolder(Base(index) / "runtime", 0700, saver, scene.saver.gid.value_or(::getegid()));
    scene.saver.environment = {{"XDG_RUNTIME_DIR", runtime.string()}};
    const Names before = Entries(folder);
    // Recorded before either save so that mode, owner and group can be compared afterwards.
    std::vector<struct stat> infos;
    for (const fs::path& name : scene.names) {
      infos.push_back(Info(name));
    }

    // A copy, so the second save runs the same setup without the size limit.
    ChildSetup full = scene.saver;
    full.fileSizeLimit = kLimit;
    ChildSave result = SaveInChild(full, scene.path, fresh);
    ASSERT_TRUE(result.ran);
    EXPECT_FALSE(result.saved);
    // Under the limit every name, including the kept ones, must still hold the old bytes.
    for (const auto& names : {scene.names, scene.keptNames}) {
      for (const fs::path& name : names) {
        EXPECT_TRUE(ReadFile(name) == old) << name << " changed";
      }
    }
    EXPECT_EQ(Entries(folder), before);
    // No copy of the old content may be left in the runtime folder.
    EXPECT_EQ(Entries(runtime / "jx740-save"), Names{});

    // Under umask 027 a 0644 file would become 0640, so finding 0644 again shows that the recorded
    // mode was restored and the umask was not applied.
    scene.saver.umask = 027;
    result = SaveInChild(scene.saver, scene.path, fresh);
    ASSERT_TRUE(result.ran);
    EXPECT_TRUE(result.saved) << result.failure;
    for (size_t name = 0; name < scene.names.size(); ++name) {
      EXPECT_TRUE(ReadFile(scene.names[name]) == fresh) << scene.names[name] << " not saved";
      const struct stat now = Info(scene.names[name]);
      EXPECT_EQ(now.st_mode, infos[name].st_mode);
      EXPECT_EQ(now.st_uid, infos[name].st_uid);
      EXPECT_EQ(now.st_gid, infos[name].st_gid);
    }
    for (const fs::path& name : scene.keptNames) {
      EXPECT_TRUE(ReadFile(name) == old) << name << " changed";
    }
    if (scene.names.empty()) {
      EXPECT_TRUE(ReadFile(scene.path) == fresh);
      // A new file under umask 027 is expected at 0640, which is 0666 with the 027 bits removed.
      EXPECT_EQ(Info(scene.path).st_mode & 07777, 0640u);
    }
    // Adds the new name in the "a new file" case. For the other cases the name is already in the
    // set, so nothing changes.
    Names after = before;
    after.insert(scene.path.filename().string());
    EXPECT_EQ(Entries(folder), after);
    EXPECT_EQ(Entries(runtime / "jx740-save"), Names{});
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "another user's cases need root: " << skipped.front() << ", ...";
  }
}

TEST_F(SafeSaveTest, SetuidAndSetgidBitsAreNotCarried) {
  struct Case {
    const char* what;
    bool secondName;  // written in place
  };
  // Both rows must drop the setuid and setgid bits and keep 0755.
  for (const Case& c : {Case{"a replaced file", false}, Case{"a file written in place", true}}) {
    SCOPED_TRACE(c.what);
    const fs::path path = MakeFile(m_dir.Path() / "tool", "old", 06755);
    if (c.secondName) {
      // A second name makes the save write in place, as the field's comment says.
      fs::create_hard_link(path, m_dir.Path() / "other");
    }
    ASSERT_EQ(Info(path).st_mode & 07777, 06755u);
    const jxsave::SaveOutcome outcome = SaveFileSafely(path, "new");
    ASSERT_TRUE(outcome.saved) << outcome.failure;
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(Info(path).st_mode & 07777, 0755u);
    // Removes both names so the next row starts from an empty folder. Removing a name that is not
    // there does not throw.
    fs::remove(path);
    fs::remove(m_dir.Path() / "other");
  }
}

// A copy of the old content could show it to others: only a folder of the user's own, closed
// to everyone else and reached without a link, may hold it.
TEST_F(SafeSaveTest, TheOldContentIsCopiedOnlyIntoAPrivateFolder) {
  const fs::path files = MakeFolder(m_dir.Path() / "files", 0755);
  const fs::path path = MakeFile(files / "desk.jxcx", "old content", 0644);
  // The new content is read later through this second name.
  fs::create_hard_link(path, files / "copy.jxcx");
  const fs::path runtime = MakeFolder(m_dir.Path() / "runtime", 0700);
  const fs::path cache = MakeFolder(m_dir.Path() / "cache", 0700);
  // Each candidate folder for the copy is set up to be refused. The runtime folder's jx740-save is
  // world-writable, the cache's is a link to an open folder, and the one under TMPDIR is planted.
  const fs::path temporary = MakeFolder(m_dir.Path() / "tmp", 01777);
  const fs::path open = MakeFolder(m_dir.Path() / "open", 0777);
  MakeFolder(runtime / "jx740-save", 0777);
  fs::create_directory_symlink(open, cache / "jx740-save");
  // The name that the save looks for under TMPDIR, made from the effective uid.
  const fs::path planted = temporary / ("jx740-save-" + std::to_string(::geteuid()));
  // Without root, a 0755 folder of one's own stands in for the planted one, since it is still not
  // closed to others.
  if (IsRoot()) {
    MakeFolder(planted, 0700, kOtherUser, kOtherGroup);
  } else {
    MakeFolder(planted, 0755);
  }
  const ChildSetup saver{.environment = {{"XDG_RUNTIME_DIR", runtime.string()},
                                         {"XDG_CACHE_HOME", cache.string()},
                                         {"TMPDIR", temporary.string()}}};

  ChildSave result = SaveInChild(saver, path.string(), "new content");
  ASSERT_TRUE(result.ran);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.failure, "no private folder could hold a copy of the old file");
  EXPECT_EQ(ReadFile(path), "old content");
  // Nothing was written into any of the refused folders.
  EXPECT_EQ(Entries(runtime / "jx740-save"), Names{});
  EXPECT_EQ(Entries(open), Names{});
  EXPECT_EQ(Entries(planted), Names{});

  // Once the planted folder is gone, the save makes its own.
  fs::remove(planted);
  result = SaveInChild(saver, path.string(), "new content");
  ASSERT_TRUE(result.ran);
  EXPECT_TRUE(result.saved) << result.failure;
  EXPECT_EQ(ReadFile(files / "copy.jxcx"), "new content");
  // The folder the save made itself is 0700 and belongs to the user, and the copy is gone from it
  // afterwards.
  EXPECT_EQ(Info(planted).st_mode & 07777, 0700u);
  EXPECT_EQ(Info(planted).st_uid, ::geteuid());
  EXPECT_EQ(Entries(planted), Names{});
}

TEST_F(SafeSaveTest, SaveKeepsModeOwnerAndLinkAndLeavesNoTemporaryFile) {
  const fs::path real = m_dir.Path() / "real.jxcx";
  const fs::path link = m_dir.Path() / "link.jxcx";
  const bool root = IsRoot();
  // Under root the target gets ids unlike the test's own, so keeping the owner is actually tested.
  MakeFile(real, "old", 0640, root ? 1234 : ::geteuid(), root ? 5678 : ::getegid());
  fs::create_symlink("real.jxcx", link);

  // The path saved is the link, not the target it names.
  const jxsave::SaveOutcome outcome = SaveFileSafely(link.string(), "new");
  ASSERT_TRUE(outcome.saved) << outcome.failure;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(real), "new");
  const struct stat info = Info(real);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 5678u);
  }
  // Only the two names remain, so no temporary file was left.
  EXPECT_EQ(Entries(m_dir.Path()), (Names{"real.jxcx", "link.jxcx"}));
}

TEST_F(SafeSaveTest, WhatIsNoRegularFileIsNotSavedAndNothingChanges) {
  const fs::path plain = MakeFile(m_dir.Path() / "plain", "old", 0644);
  const fs::path pipe = m_dir.Path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // In order: a path through a regular file, a folder, the folder with a trailing slash, a file
  // with a trailing slash, a FIFO, the root folder and an empty path.
  for (const std::string& path :
       {(plain / "desk.jxcx").string(), m_dir.Path().string(), m_dir.Path().string() + "/",
        plain.string() + "/", pipe.string(), std::string("/"), std::string()}) {
    SCOPED_TRACE(path);
    const jxsave::SaveOutcome outcome = SaveFileSafely(path, "new");
    EXPECT_FALSE(outcome.saved);
    EXPECT_FALSE(outcome.failure.empty());
  }
  EXPECT_EQ(ReadFile(plain), "old");
  EXPECT_EQ(Entries(m_dir.Path()), (Names{"plain", "pipe"}));
}

}  // namespace
}  // namespace savetest
