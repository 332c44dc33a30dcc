/*
 * Runs the set-up of an amplifier that is up to date. ConfigureReturnedAmplifier sends the legacy
 * initialisation script when it is needed, then the contents of the command file, each line by
 * line through DeviceAccess::RunScript.
 */
#include "after_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "command_set.h"

namespace jx {

namespace {
constexpr std::string_view kLegacyModel = "KT210";
constexpr std::string_view kLegacyBefore = "2013.10.19.1335";
}  // namespace

std::string LegacyInitScript() {
  return "$SPF:1:2\r\n$SPF:2:0\r\n$SPF:3:0\r\n$SPF:4:0\r\n$SPF:5:0\r\n$SDI:4:KT210\r\n$SDF:3:" +
         std::string(kConfirmCode) + "\r\n";
}

// The version strings have fixed-width, zero-padded fields, so byte order is date order.
// "2013.09.30.1200" comes before the limit, and so does an empty version.
bool NeedsLegacyInit(std::string_view model, std::string_view version) {
  // std::string_view compares as unsigned bytes.
  return model == kLegacyModel && version < kLegacyBefore;
}

std::optional<std::string> ReadCommandFile(const std::string& path) {
  if (path.empty())
    return std::nullopt;
  // Not blocking on open: a named pipe without a writer would otherwise wait here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return std::nullopt;
  struct stat info {};
  // Only a regular file is read; directories, pipes and devices give nullopt.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR)
      continue;
    // A read error discards what was read so far, so part of a file is never run.
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0)
      break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  // An empty file still gives a value, which ConfigureReturnedAmplifier takes as a command file:
  // it announces and runs an empty script.
  return text;
}

void ConfigureReturnedAmplifier(DeviceAccess& device, bool upToDate, bool needsLegacyInit,
                                const std::string& commandFile,
                                const std::function<void()>& announce) {
  if (!upToDate)
    return;
  // The legacy script goes first, so the command file's lines are sent after it.
  if (needsLegacyInit) {
    if (announce)
      announce();
    device.RunScript(LegacyInitScript(), DeviceAccess::kLineReplySize);
  }
  if (const std::optional<std::string> commands = ReadCommandFile(commandFile)) {
    if (announce)
      announce();
    device.RunScript(*commands, DeviceAccess::kLineReplySize);
  }
}

}  // namespace jx
