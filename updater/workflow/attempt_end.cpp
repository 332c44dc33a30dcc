/*
 * Builds each AttemptEnd with a fixed result, step and message, so every caller that records or
 * shows an attempt words it the same way. Most factories take no input. The version and
 * attempt-count factories splice their arguments into the message. OfProgramming maps a bootloader
 * step result onto an end and passes the bootloader's own message through.
 */
#include "attempt_end.h"

namespace jx {

AttemptEnd AttemptEnd::Updated() {
  return {"updated", "", ""};
}

AttemptEnd AttemptEnd::SwitchNotSent() {
  return {"failed", "switch", "The switch to the bootloader could not be sent."};
}

AttemptEnd AttemptEnd::SwitchIgnored() {
  return {"switch ignored", "switch",
          "The amplifier did not switch to its bootloader and was not updated."};
}

AttemptEnd AttemptEnd::NoBootloaderReturn() {
  return {"failed", "switch", "The amplifier did not come back in its bootloader."};
}

AttemptEnd AttemptEnd::NoReturn() {
  return {"failed", "return", "The amplifier did not come back after its update."};
}

AttemptEnd AttemptEnd::OtherVersion(const std::string& version, const std::string& imageVersion) {
  return {
      "failed", "return",
      "The amplifier came back running version \"" + version + "\", not \"" + imageVersion + "\"."};
}

AttemptEnd AttemptEnd::OtherVersionAfterProgramming(const std::string& version,
                                                    const std::string& imageVersion) {
  return {"failed", "return",
          "The amplifier reports version " + version +
              " after its update; the firmware file says " + imageVersion + "."};
}

// With attempts = 3 the message ends "came back in its bootloader after 3 attempts."
AttemptEnd AttemptEnd::BootloaderAfterAttempts(int attempts) {
  return {
      "failed", "program",
      "The amplifier came back in its bootloader after " + std::to_string(attempts) + " attempts."};
}

// HeldInBootloader and HeldOnReturn both begin with kHeldOpen and differ only in the step and the
// tail.
AttemptEnd AttemptEnd::HeldInBootloader() {
  return {"failed", "identify", std::string(kHeldOpen) + "; it was not programmed."};
}

AttemptEnd AttemptEnd::HeldOnReturn() {
  return {"failed", "return",
          std::string(kHeldOpen) + " since its return; its version could not be confirmed."};
}

// Programmed breaks out to the shared nullopt, so only an unsuccessful result yields an end.
std::optional<AttemptEnd> AttemptEnd::OfProgramming(BootloaderStepResult result,
                                                    const std::string& message) {
  switch (result) {
    case BootloaderStepResult::NotIdentified:
      return AttemptEnd{"failed", "identify", message};
    case BootloaderStepResult::Refused:
      return AttemptEnd{"refused", "check", message};
    case BootloaderStepResult::Failed:
      return AttemptEnd{"failed", "program", message};
    case BootloaderStepResult::NoImage:
      // NoImage ignores `message` and always reports the same fixed text.
      return AttemptEnd{"failed", "program", "No firmware image."};
    case BootloaderStepResult::Programmed:
      break;
  }
  return std::nullopt;
}

// The count goes into the text as given; with 3 it begins "The amplifier could not be programmed
// in 3 attempts".
std::string ProgrammingGivenUpText(int attempts) {
  return "The amplifier could not be programmed in " + std::to_string(attempts) +
         " attempts and waits in its bootloader. The updater tries it again with this firmware "
         "file only when it is started again.";
}

}  // namespace jx
