// What the updater does for an amplifier that has come back from an update running its
// application: the set-up that early firmware needs, then the operator's own commands.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "device_access.h"

namespace jx {

// The seven lines of the legacy set-up, in the order they are sent, each ended by CR LF.
std::string LegacyInitScript();

// Whether an amplifier needs the legacy set-up after its update: model "KT210" (exactly) and a
// version lower than "2013.10.19.1335" in a byte-by-byte comparison.
bool NeedsLegacyInit(std::string_view model, std::string_view version);

// Reads a command file as text. Only a regular file is read (a named pipe or a device would
// hold the window); nothing when it cannot be opened or is not one.
std::optional<std::string> ReadCommandFile(const std::string& path);

// For an amplifier that came back up to date: the legacy set-up when `needsLegacyInit`, then
// the command file (`commandFile` empty: none; one that cannot be read is skipped). Each runs
// line by line with one reply per line, the replies dropped; `announce` is called before
// each of them. Nothing is sent to an amplifier that is not up to date.
void ConfigureReturnedAmplifier(amplifier::DeviceAccess& device, bool upToDate,
                                bool needsLegacyInit, const std::string& commandFile,
                                const std::function<void()>& announce);

}  // namespace jx
