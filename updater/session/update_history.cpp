#include "update_history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <thread>
#include <utility>

namespace jx {
namespace {

namespace fs = std::filesystem;

bool Fail(std::string* error, std::string reason) {
  if (error != nullptr) {
    *error = std::move(reason);
  }
  return false;
}

std::string SystemReason(int code) {
  return std::strerror(code);
}

std::string NowUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  char text[32] = {};
  if (gmtime_r(&now, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
    return {};
  }
  return text;
}

// fromUtf8 turns every byte sequence that is not UTF-8 into U+FFFD; the JSON writer escapes
// control characters, so the text can neither break the line nor make it invalid UTF-8.
QString DeviceText(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Encode(const UpdateRecord& record, const std::string& time) {
  QJsonObject line;
  line.insert(QStringLiteral("time"), DeviceText(time));
  line.insert(QStringLiteral("link"), DeviceText(record.linkName));
  line.insert(QStringLiteral("model"), DeviceText(record.model));
  line.insert(QStringLiteral("versionBefore"), DeviceText(record.versionBefore));
  line.insert(QStringLiteral("imageVersion"), DeviceText(record.imageVersion));
  line.insert(QStringLiteral("result"), DeviceText(record.result));
  line.insert(QStringLiteral("step"), DeviceText(record.failedStep));
  line.insert(QStringLiteral("message"), DeviceText(record.message));
  return QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString();
}

// Makes every missing folder on the way to `folder` with mode 0700; folders that exist are
// left as they are.
bool MakeFolders(const fs::path& folder, std::string* error) {
  fs::path prefix;
  for (const fs::path& part : folder) {
    prefix /= part;
    struct stat info {};
    if (stat(prefix.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        return Fail(error, "Cannot make the history folder " + folder.string() + ": " +
                               prefix.string() + " is not a folder");
      }
      continue;
    }
    if (errno != ENOENT || (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)) {
      return Fail(error,
                  "Cannot make the history folder " + prefix.string() + ": " + SystemReason(errno));
    }
  }
  return true;
}

// True when the open file is empty or ends in a line end (or when that cannot be told).
bool EndsWithLineEnd(int fd) {
  struct stat info {};
  char last = '\n';
  return fstat(fd, &info) != 0 || info.st_size == 0 || pread(fd, &last, 1, info.st_size - 1) != 1 ||
         last == '\n';
}

enum class Turn { Taken, Held, Unavailable };

// The history's appenders take turns for the moment of looking at the file's end and writing:
// a file's size grows while another program's write is still going on, and its last byte then
// is the middle of a line. Held until the descriptor closes. Without the turn (a file system
// without locks) the line is written all the same; a turn another program keeps past `wait`
// is given up, as nothing can tell when it will end.
Turn TakeTurn(int fd, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kPoll{10};
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return Turn::Taken;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return Turn::Unavailable;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return Turn::Held;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kPoll, deadline - now));
  }
}

std::string Duration(std::chrono::milliseconds wait) {
  return wait.count() % 1000 == 0 ? std::to_string(wait.count() / 1000) + " s"
                                  : std::to_string(wait.count()) + " ms";
}

bool AppendLine(const fs::path& file, const std::string& json, std::chrono::milliseconds turnWait,
                std::string* error) {
  const fs::path folder = file.parent_path();
  if (!folder.empty() && !MakeFolders(folder, error)) {
    return false;
  }
  // Readable for the look at the last byte; non-blocking, so that a FIFO in the file's place
  // is turned down below instead of waiting for a reader.
  const int fd = open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    return Fail(error,
                "Cannot open the history file " + file.string() + ": " + SystemReason(errno));
  }
  struct stat info {};
  const bool known = fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    const std::string reason = known ? "not a regular file" : SystemReason(errno);
    close(fd);
    return Fail(error, "Cannot append to the history file " + file.string() + ": " + reason);
  }
  std::string line;
  line.reserve(json.size() + 2);
  const Turn turn = TakeTurn(fd, turnWait);
  if (turn == Turn::Held) {
    close(fd);
    return Fail(error, "Another program kept the history file " + file.string() + " locked for " +
                           Duration(turnWait) + "; the attempt was left out");
  }
  if (turn == Turn::Taken && !EndsWithLineEnd(fd)) {
    line += '\n';
  }
  line += json;
  line += '\n';

  // One write() puts the whole line in; the loop only finishes a line the kernel cut short.
  std::size_t done = 0;
  int code = 0;
  while (done < line.size()) {
    const ssize_t written = write(fd, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      code = written == 0 ? EIO : errno;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  if (close(fd) != 0 && code == 0) {
    code = errno;
  }
  if (code != 0) {
    return Fail(error,
                "Cannot write to the history file " + file.string() + ": " + SystemReason(code));
  }
  return true;
}

}  // namespace

fs::path UpdateHistory::DefaultFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  fs::path folder;
  if (state != nullptr && state[0] == '/') {
    folder = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    folder = fs::path(home) / ".local" / "state";
  } else {
    return {};
  }
  return folder / "JX740_Updater" / "history.jsonl";
}

UpdateHistory::UpdateHistory(fs::path file, std::chrono::milliseconds turnWait)
    : m_file(std::move(file)), m_turnWait(turnWait) {}

bool UpdateHistory::Append(const UpdateRecord& record, std::string* error) const {
  try {
    if (m_file.empty()) {
      return Fail(error,
                  "No history file: neither XDG_STATE_HOME nor HOME names an absolute folder");
    }
    return AppendLine(m_file, Encode(record, record.time.empty() ? NowUtc() : record.time),
                      m_turnWait, error);
  } catch (const std::exception& failure) {
    return Fail(error, std::string("Cannot append to the history file: ") + failure.what());
  }
}

}  // namespace jx
