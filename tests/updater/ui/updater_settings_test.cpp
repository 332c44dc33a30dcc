/*
 * These tests check how updater settings are read from and written to an INI store, where that
 * store sits on the machine, and whether it can be written. Most tests write raw INI text into a
 * temporary file and open a QSettings on it. LoadSettings turns the file into an UpdaterSettings,
 * which the test compares with an expected record; Describe prints the record read when they
 * differ. SaveSettings is checked by reading the result back or by searching the written text.
 * ScopedEnv sets XDG_CONFIG_DIRS for each MachineSettings test and restores it afterwards.
 */
#include "updater_settings.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "temp_dir.h"

namespace jx {
namespace {

namespace fs = std::filesystem;

// These are the flag keys as written in the store. Flag maps any name not in this list to
// Modeless, so the names here and in Flag must stay in step.
const char* const kFlagNames[] = {"ReUpdate", "AudibleUpdate", "BulkUpdate", "Modeless"};
// Path maps every name other than "FirmwareFile" to CommandFile.
const char* const kPathNames[] = {"FirmwareFile", "CommandFile"};

// Returns a reference so a test can turn on one field of an otherwise default expected record,
// chosen by its key name.
bool& Flag(UpdaterSettings& settings, std::string_view name) {
  if (name == "ReUpdate")
    return settings.ReUpdate;
  if (name == "AudibleUpdate")
    return settings.AudibleUpdate;
  if (name == "BulkUpdate")
    return settings.BulkUpdate;
  return settings.Modeless;
}

// Works like Flag, but for the two text fields.
std::string& Path(UpdaterSettings& settings, std::string_view name) {
  return name == "FirmwareFile" ? settings.FirmwareFile : settings.CommandFile;
}

// Writes a store file as a technician would, making its folders first.
void WriteIni(const fs::path& file, std::string_view text) {
  // Creates every missing parent folder, so a store can be placed in nested folders that do not
  // exist yet.
  fs::create_directories(file.parent_path());
  jxtest::WriteFile(file, text);
}

// Lists all six fields in one line for failure messages. Flags print as 0 or 1 through to_string,
// and the paths are bracketed so leading or trailing blanks stay visible.
std::string Describe(const UpdaterSettings& s) {
  return "ReUpdate=" + std::to_string(s.ReUpdate) +
         " AudibleUpdate=" + std::to_string(s.AudibleUpdate) +
         " BulkUpdate=" + std::to_string(s.BulkUpdate) + " Modeless=" + std::to_string(s.Modeless) +
         " FirmwareFile=[" + s.FirmwareFile + "] CommandFile=[" + s.CommandFile + "]";
}

// Reads the store file `ini` as a technician left it; no file at all when it is nullopt.
class SettingsFile : public ::testing::Test {
 protected:
  // Every call first removes the file written by the previous case, so each case sees only its own
  // text, or no file when ini is nullopt. The QSettings lives only for this call.
  UpdaterSettings Load(const std::optional<std::string>& ini) {
    const fs::path file = m_dir.Path() / "JX740_Updater.ini";
    fs::remove(file);
    if (ini)
      jxtest::WriteFile(file, *ini);
    QSettings store(QString::fromStdString(file.string()), QSettings::IniFormat);
    return LoadSettings(store);
  }

  // There is one temporary folder per test, and every Load call in that test reuses it.
  jxtest::TempDir m_dir{"updater-settings"};
};

// Each flag is tried with each text, and the expected record differs from the default only in that
// flag. For example, "4294967295" still counts as on, while "4294967296" is one more and reads as
// off, as does "-2147483649" below the signed limit.
TEST_F(SettingsFile, EachFlagReadsAsOnExactlyForAWholeNonZeroNumberThatFitsIn32Bits) {
  struct Case {
    const char* text;  // as written after "Name=" in the file
    bool on;
  };
  const Case cases[] = {
      {"1", true},
      {"7", true},
      {"-1", true},
      {"0", false},
      {"00", false},
      {"-0", false},
      {"abc", false},
      {"", false},
      {"1abc", false},
      {"1.5", false},
      {"0x1", false},  // decimal only
      {"  42  ", true},
      {"\"1\"", true},  // quoted text is still the number
      {"4294967295", true},
      {"-2147483648", true},
      {"4294967296", false},  // too large for 32 bits: unreadable, so off
      {"-2147483649", false},
      {"99999999999999999999", false},
      {"1,2", false},  // the INI reader makes a list of it
  };
  for (const char* name : kFlagNames) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + "=" + c.text);
      UpdaterSettings expected;
      Flag(expected, name) = c.on;
      // The key sits under [General], which the WholeStores cases show is read as top level.
      const UpdaterSettings read = Load("[General]\n" + std::string(name) + "=" + c.text + "\n");
      EXPECT_EQ(read, expected) << Describe(read);
      // AllDefault must agree with the flag: a flag read as on makes the record non-default.
      EXPECT_EQ(read.AllDefault(), !c.on);
    }
  }
}

// A path is limited to 383 bytes, counted in bytes rather than characters. An over-long value
// gives an empty path; it is not cut short.
TEST_F(SettingsFile, EachPathIsKeptUpTo383BytesOfUtf8AndEndsAtItsFirstNul) {
  const std::string e = "\xc3\xa9";  // one character, two bytes
  std::string accented382;
  // Here 191 two-byte repeats make 382 bytes, and the leading "/" brings the total to 383, the
  // longest path kept. One more "a" gives 384 bytes, and the expected path becomes empty.
  for (int i = 0; i < 191; ++i)
    accented382 += e;
  struct Case {
    const char* what;
    std::string text;  // as written after "Name=" in the file
    std::string path;
  };
  // "\\0" puts a backslash and a zero in the file, which the INI reader turns into a NUL. The "NUL
  // after 383 bytes" case expects an empty path, so the length is judged on the whole value,
  // including what follows the NUL, before the value is cut at the NUL.
  const std::vector<Case> cases = {
      {"plain", "/srv/firmware/JX740-2025.hex", "/srv/firmware/JX740-2025.hex"},
      {"empty", "", ""},
      {"383 bytes", "/" + std::string(382, 'a'), "/" + std::string(382, 'a')},
      {"384 bytes", "/" + std::string(383, 'a'), ""},
      {"1000 bytes", "/" + std::string(999, 'a'), ""},
      {"383 bytes in 192 characters", "/" + accented382, "/" + accented382},
      {"384 bytes in 193 characters", "/" + accented382 + "a", ""},
      {"embedded NUL", "/opt/jx/init.txt\\0/other.txt", "/opt/jx/init.txt"},
      {"NUL first", "\\0/opt/jx/init.txt", ""},
      {"NUL after 383 bytes of a longer text", "/" + std::string(382, 'a') + "\\0b", ""},
      {"quoted, with a comma", "\"/srv/fw,v2/a b.hex\"", "/srv/fw,v2/a b.hex"},
      {"unquoted comma: a list, unreadable", "/srv/fw,v2.hex", ""},
      {"surrounding blanks are the INI file's", "   /srv/a.hex   ", "/srv/a.hex"},
  };
  for (const char* name : kPathNames) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ": " + c.what);
      UpdaterSettings expected;
      Path(expected, name) = c.path;
      const UpdaterSettings read = Load("[General]\n" + std::string(name) + "=" + c.text + "\n");
      EXPECT_EQ(read, expected) << Describe(read);
    }
  }
}

// Checks whole files. For example, in the "mixed" case Modeless=3 reads as on, ReUpdate=no reads
// as off, and the unknown key Other is ignored.
TEST_F(SettingsFile, WholeStores) {
  UpdaterSettings allSet;
  allSet.ReUpdate = allSet.AudibleUpdate = allSet.BulkUpdate = allSet.Modeless = true;
  allSet.FirmwareFile = "/srv/firmware/custom.hex";
  allSet.CommandFile = "/srv/scripts/RV120.txt";
  UpdaterSettings mixed;
  mixed.AudibleUpdate = true;
  mixed.Modeless = true;
  mixed.CommandFile = "/srv/scripts/RV120.txt";
  struct Case {
    const char* what;
    std::optional<std::string> ini;
    UpdaterSettings expected;
  };
  const std::vector<Case> cases = {
      {"no store file", std::nullopt, {}},
      {"empty file", "", {}},
      {"all zero and empty",
       "[General]\nReUpdate=0\nAudibleUpdate=0\nBulkUpdate=0\nModeless=0\nFirmwareFile=\n"
       "CommandFile=\n",
       {}},
      {"all set",
       "[General]\nReUpdate=1\nAudibleUpdate=1\nBulkUpdate=1\nModeless=1\n"
       "FirmwareFile=/srv/firmware/custom.hex\nCommandFile=/srv/scripts/RV120.txt\n",
       allSet},
      {"some set, in another order, with other keys beside",
       "[General]\nCommandFile=/srv/scripts/RV120.txt\nOther=1\nModeless=3\nReUpdate=no\n"
       "AudibleUpdate=1\n",
       mixed},
      {"keys before any section are top level too",
       "Modeless=1\nAudibleUpdate=1\n"
       "CommandFile=/srv/scripts/RV120.txt\n",
       mixed},
      {"values inside a group are not the updater's",
       "[Settings]\nReUpdate=1\nAudibleUpdate=1\nBulkUpdate=1\nModeless=1\n"
       "FirmwareFile=/srv/firmware/custom.hex\nCommandFile=/srv/scripts/RV120.txt\n",
       {}},
      {"names are matched exactly", "[General]\nreupdate=1\nMODELESS=1\nfirmwarefile=/a.hex\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const UpdaterSettings read = Load(c.ini);
    EXPECT_EQ(read, c.expected) << Describe(read);
    // AllDefault must match equality with a default-constructed record for every whole store.
    EXPECT_EQ(read.AllDefault(), c.expected == UpdaterSettings{});
  }
}

// Setting any single field, whether one of the four flags or either path, is enough to make
// AllDefault false.
TEST(UpdaterSettings, AllDefaultOnlyWithEveryFlagOffAndBothPathsEmpty) {
  EXPECT_TRUE(UpdaterSettings{}.AllDefault());
  for (const char* name : kFlagNames) {
    UpdaterSettings settings;
    Flag(settings, name) = true;
    EXPECT_FALSE(settings.AllDefault()) << name;
  }
  for (const char* name : kPathNames) {
    UpdaterSettings settings;
    Path(settings, name) = "x";
    EXPECT_FALSE(settings.AllDefault()) << name;
  }
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Reads the old value before Set changes it. A nullopt old value means the variable was unset,
  // which differs from being set to empty, so the destructor can restore either case exactly.
  ScopedEnv(const char* name, std::optional<QByteArray> value)
      : m_name(name),
        m_old(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                              : std::nullopt) {
    Set(value);
  }
  ~ScopedEnv() { Set(m_old); }
  // Copying is disabled so that only one object restores the variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<QByteArray>& value) {
    if (value)
      qputenv(m_name, *value);
    else
      qunsetenv(m_name);
  }
  // Only the pointer is kept, so the name must outlive this object; every use here passes a string
  // literal.
  const char* m_name;
  std::optional<QByteArray> m_old;
};

// XDG_CONFIG_DIRS is a colon-separated list. Only the first folder's file is used, and no other
// file fills in missing keys, so the expected record holds just the two keys of that first file.
TEST(MachineSettings, IsTheOneIniFileUnderTheFirstFolderOfXdgConfigDirs) {
  jxtest::TempDir dir("updater-machine");
  const fs::path first = dir.Path() / "first";
  const fs::path second = dir.Path() / "second";
  WriteIni(first / "Quillmark" / "JX740_Updater.ini",
           "[General]\nBulkUpdate=1\nFirmwareFile=/srv/first.hex\n");
  WriteIni(second / "Quillmark" / "JX740_Updater.ini",
           "[General]\nReUpdate=1\nFirmwareFile=/srv/second.hex\n");
  // Neither a later folder nor the maker-wide file fills in what the first one lacks.
  WriteIni(first / "Quillmark.ini", "[General]\nModeless=1\n");
  WriteIni(second / "Quillmark.ini", "[General]\nAudibleUpdate=1\nCommandFile=/srv/c.txt\n");
  ScopedEnv env("XDG_CONFIG_DIRS",
                QByteArray::fromStdString(first.string() + ":" + second.string()));

  const std::unique_ptr<QSettings> store = MachineSettings();
  EXPECT_EQ(store->format(), QSettings::IniFormat);
  EXPECT_EQ(store->scope(), QSettings::SystemScope);
  EXPECT_EQ(fs::path(store->fileName().toStdString()), first / "Quillmark" / "JX740_Updater.ini");
  UpdaterSettings expected;
  expected.BulkUpdate = true;
  expected.FirmwareFile = "/srv/first.hex";
  // LoadSettings is called a second time only to build the failure message.
  EXPECT_EQ(LoadSettings(*store), expected) << Describe(LoadSettings(*store));
}

// An unset variable and an empty one both fall back to /etc/xdg.
TEST(MachineSettings, IsUnderEtcXdgWithoutXdgConfigDirs) {
  for (const std::optional<QByteArray>& value :
       {std::optional<QByteArray>(), std::optional<QByteArray>("")}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    ScopedEnv env("XDG_CONFIG_DIRS", value);
    EXPECT_EQ(MachineSettings()->fileName(), "/etc/xdg/Quillmark/JX740_Updater.ini");
  }
}

// The xdg folder does not exist beforehand, so saving must create the whole folder chain as well
// as the file.
TEST(MachineSettings, SavingCreatesTheFolderAndTheFile) {
  jxtest::TempDir dir("updater-machine");
  ScopedEnv env("XDG_CONFIG_DIRS", QByteArray::fromStdString((dir.Path() / "xdg").string()));
  UpdaterSettings settings;
  settings.Modeless = true;
  settings.CommandFile = "/srv/init.txt";
  {
    const std::unique_ptr<QSettings> store = MachineSettings();
    SaveSettings(*store, settings);
    EXPECT_EQ(store->status(), QSettings::NoError);
  }
  EXPECT_TRUE(fs::is_regular_file(dir.Path() / "xdg" / "Quillmark" / "JX740_Updater.ini"));
  // A fresh store from MachineSettings must read back exactly what was saved.
  EXPECT_EQ(LoadSettings(*MachineSettings()), settings);
}

// Only two layouts count as writable: missing folders under a writable folder, and an existing
// file. A regular file where a folder is needed, or a folder where the file should be, is not
// writable.
TEST(MachineSettings, WhetherItCanBeWrittenIsFoundWithoutMakingAnything) {
  jxtest::TempDir dir("updater-writable");
  jxtest::WriteFile(dir.Path() / "file", "");
  fs::create_directory(dir.Path() / "existing");
  jxtest::WriteFile(dir.Path() / "existing" / "JX740_Updater.ini", "[General]\nReUpdate=1\n");
  const struct {
    const char* what;
    fs::path file;
    bool writable;
  } cases[] = {
      {"missing folders under a writable one", dir.Path() / "xdg" / "Quillmark" / "S.ini", true},
      {"an existing store", dir.Path() / "existing" / "JX740_Updater.ini", true},
      {"a regular file where a folder must be", dir.Path() / "file" / "Quillmark" / "S.ini", false},
      {"a folder where the store must be", dir.Path() / "existing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // CanWriteStore takes a const store, so checking cannot change anything through it.
    const QSettings store(QString::fromStdString(c.file.string()), QSettings::IniFormat);
    EXPECT_EQ(CanWriteStore(store), c.writable);
  }
  // The lines after the checks confirm that checking created no folder and left the existing
  // file's text byte for byte unchanged.
  EXPECT_FALSE(fs::exists(dir.Path() / "xdg"));
  EXPECT_EQ(jxtest::ReadFile(dir.Path() / "existing" / "JX740_Updater.ini"),
            "[General]\nReUpdate=1\n");
}

// The store sits in a "store" subfolder that the fixture never creates.
class SettingsSave : public SettingsFile {
 protected:
  fs::path File() const { return m_dir.Path() / "store" / "JX740_Updater.ini"; }
  // Each Save uses its own QSettings, which is destroyed and so flushed before LoadBack opens a
  // new one on the same file.
  void Save(const UpdaterSettings& settings) {
    QSettings store(QString::fromStdString(File().string()), QSettings::IniFormat);
    SaveSettings(store, settings);
  }
  UpdaterSettings LoadBack() {
    QSettings store(QString::fromStdString(File().string()), QSettings::IniFormat);
    return LoadSettings(store);
  }
};

// records[0] stays all default. The other records mix flags with paths that contain INI-special
// characters such as "=", ";", "#", quotes, brackets and commas, plus blanks at both ends and the
// 383-byte maximum.
TEST_F(SettingsSave, WhatIsSavedLoadsBackTheSame) {
  std::string accented;
  for (int i = 0; i < 100; ++i)
    accented += "\xc3\xa9";
  std::vector<UpdaterSettings> records(7);
  records[1].ReUpdate = records[1].AudibleUpdate = records[1].BulkUpdate = records[1].Modeless =
      true;
  records[1].FirmwareFile = "/srv/firmware/custom.hex";
  records[1].CommandFile = "/srv/scripts/RV120.txt";
  records[2].ReUpdate = true;
  records[2].FirmwareFile = "/home/tech/My Firmware, v2/JX740 (new).hex";
  records[3].AudibleUpdate = true;
  records[3].CommandFile = "/srv/a=b;c#d\\e\"f'g[h].txt";
  records[4].BulkUpdate = true;
  records[4].FirmwareFile = "/" + std::string(382, 'x');  // the longest path kept
  records[4].CommandFile = "/srv/" + accented + ".txt";
  records[5].Modeless = true;
  records[5].FirmwareFile = "  /srv/leading and trailing blanks.hex  ";
  // Text that looks like QSettings' own "@ByteArray(...)" encoding must come back as plain text.
  records[6].CommandFile = "@ByteArray(not one).txt";
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    Save(records[i]);
    const UpdaterSettings read = LoadBack();
    EXPECT_EQ(read, records[i]) << Describe(read);
  }
}

// All six keys are written even when every field is at its default: flags as 0 and paths as empty
// text.
TEST_F(SettingsSave, WritesAllSixAsOneOrZeroAndTextEvenAtTheirDefaults) {
  Save(UpdaterSettings{});
  const std::string text = jxtest::ReadFile(File());
  for (const char* line : {"ReUpdate=0\n", "AudibleUpdate=0\n", "BulkUpdate=0\n", "Modeless=0\n",
                           "FirmwareFile=\n", "CommandFile=\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

// Loading turns 7 and -1 into on and "abc" into off. Saving then normalises them, so the file
// holds only 1 or 0.
TEST_F(SettingsSave, AnyNonZeroFlagIsRewrittenAsOne) {
  WriteIni(File(), "[General]\nReUpdate=7\nAudibleUpdate=-1\nBulkUpdate=0\nModeless=abc\n");
  {
    // The braces end the store's life, so it is flushed to disk before the file is read as text.
    QSettings store(QString::fromStdString(File().string()), QSettings::IniFormat);
    SaveSettings(store, LoadSettings(store));
  }
  const std::string text = jxtest::ReadFile(File());
  for (const char* line : {"ReUpdate=1\n", "AudibleUpdate=1\n", "BulkUpdate=0\n", "Modeless=0\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

// Saving writes all six keys, which replaces the old ReUpdate and FirmwareFile values, while a key
// the updater does not know stays in the file.
TEST_F(SettingsSave, ReplacesWhatTheStoreHeldAndKeepsOtherKeys) {
  WriteIni(File(), "[General]\nReUpdate=1\nFirmwareFile=/old.hex\nOther=kept\n");
  UpdaterSettings settings;
  settings.BulkUpdate = true;
  Save(settings);
  EXPECT_EQ(LoadBack(), settings);
  QSettings store(QString::fromStdString(File().string()), QSettings::IniFormat);
  EXPECT_EQ(store.value("Other").toString(), "kept");
}

}  // namespace
}  // namespace jx
