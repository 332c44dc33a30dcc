// The work folder: where it is made, how private it and its files are, and what shut-down
// leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>

#include "app_test_support.h"
#include "file_bytes.h"
#include "temp_dir.h"
#include "work_folder.h"

namespace jx::test {
namespace {

// Each row gives the XDG_RUNTIME_DIR and TMPDIR values, where nullopt means unset, and the base
// DefaultBase must return.
struct BaseCase {
  const char* name;
  std::optional<std::string> runtimeDir;
  std::optional<std::string> tmpDir;
  std::string expected;
};

void PrintTo(const BaseCase& row, std::ostream* out) {
  *out << row.name;
}

class WorkFolderBaseTest : public testing::TestWithParam<BaseCase> {};

// The rows fix the order: an absolute runtime directory wins, a relative or empty one falls
// through to TMPDIR, and a relative or missing TMPDIR gives /tmp.
TEST_P(WorkFolderBaseTest, FollowsTheRuntimeThenTheTemporaryDirectory) {
  const BaseCase& row = GetParam();
  ScopedEnv runtime("XDG_RUNTIME_DIR", row.runtimeDir);
  ScopedEnv tmp("TMPDIR", row.tmpDir);
  EXPECT_EQ(WorkFolder::DefaultBase(), row.expected);
}

// A relative or empty directory would put the library wherever the program was started.
INSTANTIATE_TEST_SUITE_P(
    Environments, WorkFolderBaseTest,
    testing::Values(BaseCase{"RuntimeDir", "/run/user/1000", "/var/tmp", "/run/user/1000"},
                    BaseCase{"RelativeRuntimeDir", "run/user", "/var/tmp", "/var/tmp"},
                    BaseCase{"EmptyRuntimeDir", "", "/var/tmp", "/var/tmp"},
                    BaseCase{"NoRuntimeDir", std::nullopt, "/var/tmp", "/var/tmp"},
                    BaseCase{"RelativeTmpDir", std::nullopt, "tmp", "/tmp"},
                    BaseCase{"Neither", std::nullopt, std::nullopt, "/tmp"}),
    [](const testing::TestParamInfo<BaseCase>& info) { return info.param.name; });

class WorkFolderTest : public testing::Test {
 protected:
  jxtest::TempDir m_base{"jx740-work"};
};

// Two Create calls in the same base must give two different folders directly under it, owned by
// the user with mode 0700.
TEST_F(WorkFolderTest, IsFreshAndPrivateForEachInstance) {
  WorkFolder first;
  WorkFolder second;
  std::string error;
  ASSERT_TRUE(first.Create(m_base.Path(), &error)) << error;
  ASSERT_TRUE(second.Create(m_base.Path(), &error)) << error;
  EXPECT_NE(first.Path(), second.Path());
  EXPECT_EQ(first.Path().parent_path(), m_base.Path());
  // rfind starting at position 0 can only match at the start, so this checks the name begins with
  // "JX740_Updater.".
  EXPECT_EQ(first.Path().filename().string().rfind("JX740_Updater.", 0), 0u) << first.Path();

  const std::optional<FileInfo> folder = Inspect(first.Path());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->isDirectory);
  EXPECT_EQ(folder->permissions, 0700);
  EXPECT_EQ(folder->owner, getuid());
}

// With the umask at 0, nothing would narrow an open mode. The 0700 folder and 0600 file show that
// the modes do not depend on the umask. The umask is restored before the first ASSERT, so a failed
// check cannot leave the process with umask 0.
TEST_F(WorkFolderTest, WritesNewPrivateFilesWhateverTheUmask) {
  const mode_t saved = umask(0);
  WorkFolder folder;
  std::string error;
  const bool created = folder.Create(m_base.Path(), &error);
  // The length argument keeps all seven bytes; built from a C string, the value would stop at
  // "abc".
  const std::string bytes("abc\0def", 7);  // binary content, a NUL inside
  const bool written = created && folder.WriteFile("JX740.hex", bytes, &error);
  umask(saved);
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(Inspect(folder.Path())->permissions, 0700);
  const std::optional<FileInfo> file = Inspect(folder.FilePath("JX740.hex"));
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->isRegular);
  EXPECT_EQ(file->permissions, 0600);
  EXPECT_EQ(file->owner, getuid());
  EXPECT_EQ(jxtest::ReadFile(folder.FilePath("JX740.hex")), bytes);
}

// A symlink to a file outside the folder and an ordinary file are planted under the two names.
// Both writes fail, the error names the file, and neither the link target nor the planted file
// changes.
TEST_F(WorkFolderTest, NeverReplacesOrFollowsAnEntryThatIsThere) {
  WorkFolder folder;
  std::string error;
  ASSERT_TRUE(folder.Create(m_base.Path(), &error)) << error;
  const std::filesystem::path outside = m_base.Path() / "outside.so";
  jxtest::WriteFile(outside, "planted");
  std::filesystem::create_symlink(outside, folder.FilePath("libSiUSBXp.so"));
  jxtest::WriteFile(folder.FilePath("JX740.hex"), "planted");

  EXPECT_FALSE(folder.WriteFile("libSiUSBXp.so", "ours", &error));
  EXPECT_NE(error.find("libSiUSBXp.so"), std::string::npos) << error;
  EXPECT_FALSE(folder.WriteFile("JX740.hex", "ours", &error));
  EXPECT_EQ(jxtest::ReadFile(outside), "planted");
  EXPECT_EQ(jxtest::ReadFile(folder.FilePath("JX740.hex")), "planted");

  // What it did not write it does not delete: the folder stays with the planted entries.
  const std::filesystem::path path = folder.Path();
  // Remove deletes only the files the folder wrote itself, so the planted entries stay and keep
  // the folder in place.
  folder.Remove();
  EXPECT_EQ(Entries(path), (std::vector<std::string>{"JX740.hex", "libSiUSBXp.so"}));
}

// After Remove the folder is gone and Exists is false. A second Remove and the destructor do
// nothing more, and the base ends up empty.
TEST_F(WorkFolderTest, RemoveDeletesBothFilesAndTheFolder) {
  std::filesystem::path path;
  {
    WorkFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Create(m_base.Path(), &error)) << error;
    ASSERT_TRUE(folder.WriteFile("libSiUSBXp.so", "lib", &error)) << error;
    ASSERT_TRUE(folder.WriteFile("JX740.hex", "hex", &error)) << error;
    path = folder.Path();
    folder.Remove();
    EXPECT_FALSE(Inspect(path));
    EXPECT_FALSE(folder.Exists());
    folder.Remove();  // again: nothing to do
  }
  EXPECT_TRUE(Entries(m_base.Path()).empty());
}

// The destructor removes the two files it wrote. Since other.txt remains, the folder stays without
// an error.
TEST_F(WorkFolderTest, FolderWithOtherFilesStaysWithoutComplaint) {
  std::filesystem::path path;
  {
    WorkFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Create(m_base.Path(), &error)) << error;
    ASSERT_TRUE(folder.WriteFile("libSiUSBXp.so", "lib", &error)) << error;
    ASSERT_TRUE(folder.WriteFile("JX740.hex", "hex", &error)) << error;
    path = folder.Path();
    jxtest::WriteFile(path / "other.txt", "someone else's");
  }  // the destructor removes
  EXPECT_EQ(Entries(path), std::vector<std::string>{"other.txt"});
}

// A base that does not exist makes Create fail, leaves no folder behind and gives an error that
// mentions the work folder.
TEST_F(WorkFolderTest, MissingBaseIsReported) {
  WorkFolder folder;
  std::string error;
  EXPECT_FALSE(folder.Create(m_base.Path() / "missing", &error));
  EXPECT_FALSE(folder.Exists());
  EXPECT_NE(error.find("work folder"), std::string::npos) << error;
}

}  // namespace
}  // namespace jx::test
