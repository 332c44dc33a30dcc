// How an update attempt ended, as the update history keeps it and both updaters tell it: the
// result, the step that failed and why. Every reason an attempt can end for is written here,
// once for the window and jx740-update.
#pragma once

#include <optional>
#include <string>

#include "bootloader_step.h"

namespace jx {

struct AttemptEnd {
  std::string result;   // "updated", "failed", "refused" or "switch ignored"
  std::string step;     // "switch", "identify", "check", "program" or "return"; empty: updated
  std::string message;  // why, for the history and the operator; empty: updated

  // It runs the image's version now.
  static AttemptEnd Updated();
  // The switch into the bootloader could not be written.
  static AttemptEnd SwitchNotSent();
  // Still on the bus in its application after the switch: it would ignore the next one too.
  static AttemptEnd SwitchIgnored();
  // Sent into its bootloader, it was not seen there again in time.
  static AttemptEnd NoBootloaderReturn();
  // Sent away (into its bootloader, or restarted after programming), it was not seen back in
  // its application in time.
  static AttemptEnd NoReturn();
  // Back in its application, it runs `version`, not the image's.
  static AttemptEnd OtherVersion(const std::string& version, const std::string& imageVersion);
  // The same after a programming that wrote and sealed the image without a fault: the image's
  // version tag does not name what the image holds, and programming it again ends the same way.
  static AttemptEnd OtherVersionAfterProgramming(const std::string& version,
                                                 const std::string& imageVersion);
  // Programmed and failed `attempts` times in a row, it came back in its bootloader again.
  static AttemptEnd BootloaderAfterAttempts(int attempts);
  // Another program holds it open (still after DeviceAccess::kBusyRetry): found in its
  // bootloader after the switch, it could not be programmed; or, back from its update, its
  // version could not be confirmed.
  static AttemptEnd HeldInBootloader();
  static AttemptEnd HeldOnReturn();
  static constexpr const char* kHeldOpen =
      "Another program, such as Korvane, holds the amplifier open";
  // A programming attempt that ended in `result`, with the bootloader's `message`; none when
  // it programmed the amplifier.
  static std::optional<AttemptEnd> OfProgramming(BootloaderStepResult result,
                                                 const std::string& message);
};

// What the window says once about an amplifier whose programming failed `attempts` times in a
// row, and which it leaves in its bootloader.
std::string ProgrammingGivenUpText(int attempts);

}  // namespace jx
