/*
 * Decides whether a returned amplifier needs the legacy set-up, and sends that set-up and then any
 * operator command file to an amplifier confirmed up to date. ConfigureReturnedAmplifier ties the
 * parts together: it takes the NeedsLegacyInit decision and a command-file path, builds each
 * script with LegacyInitScript or ReadCommandFile, and runs them in that order through
 * DeviceAccess::RunScript.
 */
#include "after_update.h"

#include <vector>

#include "command_set.h"
#include "regular_file.h"

namespace jx {

using amplifier::DeviceAccess;

namespace {
constexpr std::string_view kLegacyModel = "KT210";
constexpr std::string_view kLegacyBefore = "2013.10.19.1335";
}  // namespace

std::string LegacyInitScript() {
  return "$SPF:1:2\r\n$SPF:2:0\r\n$SPF:3:0\r\n$SPF:4:0\r\n$SPF:5:0\r\n$SDI:4:KT210\r\n$SDF:3:" +
         std::string(kConfirmCode) + "\r\n";
}

// An empty version sorts below any non-empty one, so a KT210 that reports no version counts as
// needing the set-up. A version such as "9" sorts above, whatever its numeric meaning.
bool NeedsLegacyInit(std::string_view model, std::string_view version) {
  // std::string_view compares as unsigned bytes.
  return model == kLegacyModel && version < kLegacyBefore;
}

std::optional<std::string> ReadCommandFile(const std::string& path) {
  if (path.empty())
    return std::nullopt;
  const std::optional<std::vector<char>> bytes = ReadRegularFile(path);
  if (!bytes)
    return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

void ConfigureReturnedAmplifier(DeviceAccess& device, bool upToDate, bool needsLegacyInit,
                                const std::string& commandFile,
                                const std::function<void()>& announce) {
  if (!upToDate)
    return;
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
