// The history of update attempts: lines that parse back, text from devices that cannot break
// a line, where the file lives, failures that report instead of throwing, and lines that are
// never lost, not even to a second program appending at the same time, and an append that
// gives up rather than wait without end for a program that keeps the file locked.
#include "update_history.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace jx {
namespace {

namespace fs = std::filesystem;

const char* const kKeys[] = {"time",         "link",   "model", "versionBefore",
                             "imageVersion", "result", "step",  "message"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the file does not end in a line end";
  return lines;
}

// The line as a JSON object with exactly the history's keys, all strings; nullopt otherwise.
std::optional<QJsonObject> Parse(const std::string& line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError)
      << error.errorString().toStdString() << ": " << line;
  if (!document.isObject() ||
      document.object().size() != static_cast<qsizetype>(std::size(kKeys))) {
    ADD_FAILURE() << "not a history record: " << line;
    return std::nullopt;
  }
  for (const char* key : kKeys) {
    if (!document.object().value(QLatin1String(key)).isString()) {
      ADD_FAILURE() << "no text for \"" << key << "\": " << line;
      return std::nullopt;
    }
  }
  return document.object();
}

// "2026-12-16T17:05:09Z": ISO 8601 UTC to the second.
bool IsUtcSecond(const std::string& time) {
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
  if (time.size() != shape.size()) {
    return false;
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(time[i]))
                        : time[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

std::string Field(const QJsonObject& line, const char* key) {
  return line.value(QLatin1String(key)).toString().toStdString();
}

UpdateRecord Failed(std::string link) {
  return {"",        std::move(link),       "KT260", "2024.06.11.0900", "2025.02.20.1138", "failed",
          "program", "No answer to page 12"};
}

class UpdateHistoryTest : public ::testing::Test {
 protected:
  jxtest::TempDir m_dir{"jx740-history"};
};

TEST_F(UpdateHistoryTest, AppendsLinesInOrderThatParseBack) {
  const fs::path file = m_dir.Path() / "state" / "JX740_Updater" / "history.jsonl";
  const UpdateHistory history(file);
  ASSERT_EQ(history.File(), file);
  const std::vector<UpdateRecord> records = {
      {"2026-12-16T17:05:09Z", "amp1", "KT260", "2024.06.11.0900", "2025.02.20.1138", "updated", "",
       ""},
      Failed("amp2"),
      {"", "amp3", "RV120", "", "2025.02.20.1138", "switch ignored", "switch",
       "The amplifier did not enter its bootloader"},
  };
  for (const UpdateRecord& record : records) {
    std::string error;
    ASSERT_TRUE(history.Append(record, &error)) << error;
  }

  const std::vector<std::string> lines = Lines(jxtest::ReadFile(file));
  ASSERT_EQ(lines.size(), records.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::optional<QJsonObject> line = Parse(lines[i]);
    ASSERT_TRUE(line);
    const UpdateRecord& record = records[i];
    if (record.time.empty()) {
      EXPECT_TRUE(IsUtcSecond(Field(*line, "time"))) << Field(*line, "time");
    } else {
      EXPECT_EQ(Field(*line, "time"), record.time);
    }
    EXPECT_EQ(Field(*line, "link"), record.linkName);
    EXPECT_EQ(Field(*line, "model"), record.model);
    EXPECT_EQ(Field(*line, "versionBefore"), record.versionBefore);
    EXPECT_EQ(Field(*line, "imageVersion"), record.imageVersion);
    EXPECT_EQ(Field(*line, "result"), record.result);
    EXPECT_EQ(Field(*line, "step"), record.failedStep);
    EXPECT_EQ(Field(*line, "message"), record.message);
  }

  // Only the owner may read what was updated where.
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  for (const fs::path& folder : {file.parent_path(), file.parent_path().parent_path()}) {
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
}

struct TextCase {
  const char* name;
  std::string text;
  std::string readBack;  // the text as the line gives it back
};

void PrintTo(const TextCase& c, std::ostream* out) {
  *out << c.name;
}

class DeviceTextTest : public UpdateHistoryTest, public ::testing::WithParamInterface<TextCase> {};

// Whatever a device reports, in whatever field, the record is one line of valid JSON.
TEST_P(DeviceTextTest, StaysOnOneLine) {
  const std::string& text = GetParam().text;
  const fs::path file = m_dir.Path() / "history.jsonl";
  const UpdateRecord record = {text, text, text, text, text, text, text, text};
  std::string error;
  ASSERT_TRUE(UpdateHistory(file).Append(record, &error)) << error;

  const std::string content = jxtest::ReadFile(file);
  const std::vector<std::string> lines = Lines(content);
  ASSERT_EQ(lines.size(), 1u) << content;
  EXPECT_TRUE(QString::fromUtf8(QByteArray::fromStdString(content)).toUtf8() ==
              QByteArray::fromStdString(content))
      << "not valid UTF-8: " << content;
  const std::optional<QJsonObject> line = Parse(lines.front());
  ASSERT_TRUE(line);
  for (const char* key : kKeys) {
    EXPECT_EQ(Field(*line, key), GetParam().readBack) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, DeviceTextTest,
    ::testing::Values(
        TextCase{"LineEnds", "first\nsecond\r\nthird", "first\nsecond\r\nthird"},
        TextCase{"QuotesAndBackslashes", R"(say "hi" \ \n)", R"(say "hi" \ \n)"},
        TextCase{"ControlCharacters", std::string("a\0b\x01\x1b[2J\x7f\t", 10),
                 std::string("a\0b\x01\x1b[2J\x7f\t", 10)},
        // Each byte of a broken sequence reads back as one U+FFFD.
        TextCase{"InvalidUtf8", "v\xff\xfe 1.\xc3 \xe2\x82", "v\uFFFD\uFFFD 1.\uFFFD \uFFFD\uFFFD"},
        TextCase{"EncodedSurrogate", "\xed\xa0\x80!", "\uFFFD\uFFFD\uFFFD!"},
        TextCase{"UnicodeLineSeparators", "a\u2028b\u2029c\u0085d", "a\u2028b\u2029c\u0085d"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// Earlier lines stay as they were; a last line a writer left unfinished gets its line end
// first, so that the new record is a line of its own.
TEST_F(UpdateHistoryTest, KeepsEarlierLines) {
  const struct {
    const char* before;
    const char* kept;
  } cases[] = {
      {"{\"old\":1}\n{\"old\":2}\n", "{\"old\":1}\n{\"old\":2}\n"},
      {"{\"old\":1}\n{\"old\":2,\"mess", "{\"old\":1}\n{\"old\":2,\"mess\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    const fs::path file = m_dir.Path() / "history.jsonl";
    jxtest::WriteFile(file, c.before);
    std::string error;
    ASSERT_TRUE(UpdateHistory(file).Append(Failed("amp1"), &error)) << error;
    const std::string content = jxtest::ReadFile(file);
    ASSERT_EQ(content.substr(0, std::strlen(c.kept)), c.kept);
    const std::vector<std::string> added = Lines(content.substr(std::strlen(c.kept)));
    ASSERT_EQ(added.size(), 1u) << content;
    const std::optional<QJsonObject> line = Parse(added.front());
    ASSERT_TRUE(line);
    EXPECT_EQ(Field(*line, "link"), "amp1");
  }
}

// Two programs appending at once: every line whole, none lost.
TEST_F(UpdateHistoryTest, ConcurrentAppendersNeverMixLines) {
  const fs::path file = m_dir.Path() / "history.jsonl";
  constexpr int kWriters = 2;
  constexpr int kEach = 300;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A long message makes a torn write likely, were the line written in pieces.
      UpdateRecord record = Failed("writer" + std::to_string(w));
      record.message = std::string(3000, static_cast<char>('a' + w));
      const UpdateHistory history(file);
      for (int i = 0; i < kEach; ++i) {
        record.versionBefore = std::to_string(i);
        if (!history.Append(record)) {
          _exit(1);
        }
      }
      _exit(0);
    }
    writers.push_back(child);
  }
  for (const pid_t child : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::vector<std::string> lines = Lines(jxtest::ReadFile(file));
  ASSERT_EQ(lines.size(), std::size_t{kWriters * kEach});
  std::vector<int> next(kWriters, 0);
  for (const std::string& text : lines) {
    const std::optional<QJsonObject> line = Parse(text);
    ASSERT_TRUE(line);
    const int w = Field(*line, "link").back() - '0';
    ASSERT_TRUE(w >= 0 && w < kWriters) << text;
    EXPECT_EQ(Field(*line, "versionBefore"), std::to_string(next[w]++));
    EXPECT_EQ(Field(*line, "message"), std::string(3000, static_cast<char>('a' + w)));
  }
}

// Where the history goes: XDG_STATE_HOME when it is an absolute path, else ~/.local/state.
class DefaultFileTest : public ::testing::Test {
 protected:
  ~DefaultFileTest() override {
    Restore("XDG_STATE_HOME", m_state);
    Restore("HOME", m_home);
  }
  static std::optional<std::string> Saved(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> m_state = Saved("XDG_STATE_HOME");
  std::optional<std::string> m_home = Saved("HOME");
};

TEST_F(DefaultFileTest, FollowsTheBaseDirectoryRules) {
  const struct {
    std::optional<std::string> state;
    std::optional<std::string> home;
    std::string file;
  } cases[] = {
      {"/srv/state", "/home/tech", "/srv/state/JX740_Updater/history.jsonl"},
      {std::nullopt, "/home/tech", "/home/tech/.local/state/JX740_Updater/history.jsonl"},
      {"", "/home/tech", "/home/tech/.local/state/JX740_Updater/history.jsonl"},
      {"state", "/home/tech", "/home/tech/.local/state/JX740_Updater/history.jsonl"},
      {"/srv/state", std::nullopt, "/srv/state/JX740_Updater/history.jsonl"},
      {std::nullopt, std::nullopt, ""},
      {"", "", ""},
      {"state", "home/tech", ""},
  };
  for (const auto& c : cases) {
    Restore("XDG_STATE_HOME", c.state);
    Restore("HOME", c.home);
    SCOPED_TRACE("XDG_STATE_HOME=" + c.state.value_or("(unset)") +
                 " HOME=" + c.home.value_or("(unset)"));
    EXPECT_EQ(UpdateHistory::DefaultFile(), fs::path(c.file));
    EXPECT_EQ(UpdateHistory().File(), fs::path(c.file));
  }
}

// Where the history cannot be written: false with a reason that names the place, no
// exception, nothing written, no wait.
TEST_F(UpdateHistoryTest, FailsWithAReason) {
  const fs::path plain = m_dir.Path() / "plain";
  jxtest::WriteFile(plain, "not a folder\n");
  const fs::path folder = m_dir.Path() / "folder";
  fs::create_directory(folder);
  const fs::path fifo = m_dir.Path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const struct {
    fs::path file;
    std::string named;  // what the reason must name
  } cases[] = {
      {plain / "history.jsonl", plain.string()},
      {plain / "JX740_Updater" / "history.jsonl", plain.string()},
      {folder, folder.string()},
      {fifo, fifo.string()},
      {fs::path(), "HOME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    bool appended = true;
    EXPECT_NO_THROW(appended = UpdateHistory(c.file).Append(Failed("amp1"), &error));
    EXPECT_FALSE(appended);
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    EXPECT_NO_THROW(appended = UpdateHistory(c.file).Append(Failed("amp1")));
    EXPECT_FALSE(appended);
  }
  EXPECT_EQ(jxtest::ReadFile(plain), "not a folder\n");
  EXPECT_TRUE(fs::is_empty(folder));
}

// Holds the history file's lock as another appender that never finishes would, until
// Release (or destruction): from another open of the file in this process, or from a child.
class LockHolder {
 public:
  LockHolder(const fs::path& file, bool inChild) {
    if (!inChild) {
      m_fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      m_held = m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) == 0;
      return;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(m_release, O_CLOEXEC) != 0) {
      return;
    }
    m_child = fork();
    if (m_child == 0) {
      const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
      [[maybe_unused]] ssize_t n = write(ready[1], &held, 1);
      char end;
      close(m_release[1]);
      n = read(m_release[0], &end, 1);  // returns when the parent closes its end
      _exit(0);
    }
    close(ready[1]);
    close(m_release[0]);
    char held = 0;
    m_held = m_child > 0 && read(ready[0], &held, 1) == 1 && held == 1;
    close(ready[0]);
  }
  ~LockHolder() { Release(); }
  bool Held() const { return m_held; }
  void Release() {
    if (m_fd >= 0) {
      close(m_fd);
      m_fd = -1;
    }
    if (m_child > 0) {
      close(m_release[1]);
      waitpid(m_child, nullptr, 0);
      m_child = -1;
    }
  }

 private:
  int m_fd = -1;
  pid_t m_child = -1;
  int m_release[2] = {-1, -1};
  bool m_held = false;
};

// A program that keeps the history locked holds an append up only for the turn wait: the
// attempt is then left out (nothing written, the reason says so), and the next append after
// the lock is let go writes as before.
TEST_F(UpdateHistoryTest, GivesUpTheTurnAnotherProgramKeeps) {
  for (const bool inChild : {false, true}) {
    SCOPED_TRACE(inChild ? "held by another process" : "held by another open file");
    const fs::path file = m_dir.Path() / (inChild ? "child.jsonl" : "open.jsonl");
    jxtest::WriteFile(file, "{\"old\":1}\n");
    LockHolder holder(file, inChild);
    ASSERT_TRUE(holder.Held());

    const UpdateHistory history(file, std::chrono::milliseconds{100});
    std::string error;
    std::future<bool> appended =
        std::async(std::launch::async, [&] { return history.Append(Failed("amp1"), &error); });
    const bool returned = jxtest::WaitUntil(
        [&] { return appended.wait_for(std::chrono::seconds{0}) == std::future_status::ready; });
    EXPECT_TRUE(returned) << "the append waits for as long as the lock is held";
    holder.Release();
    EXPECT_FALSE(appended.get());
    EXPECT_NE(error.find(file.string() + " locked"), std::string::npos) << error;
    EXPECT_NE(error.find("left out"), std::string::npos) << error;
    EXPECT_EQ(jxtest::ReadFile(file), "{\"old\":1}\n");

    ASSERT_TRUE(history.Append(Failed("amp2"), &error)) << error;
    EXPECT_EQ(Lines(jxtest::ReadFile(file)).size(), 2u);
  }
}

}  // namespace
}  // namespace jx
