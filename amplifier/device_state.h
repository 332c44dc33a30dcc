// The updater's knowledge of the amplifier, one value for the whole program. The numbers
// matter: discovery treats values below AwaitReturn alike.
#pragma once

#include <cstdint>

namespace jx::amplifier {

enum class DeviceState : uint8_t {
  NoDevice = 0,      // no amplifier is known
  AppMode = 1,       // an amplifier running its application is open
  BootMode = 2,      // an amplifier running its bootloader is open
  AwaitReturn = 3,   // the amplifier was sent away and its return is awaited
  AppAfterBoot = 4,  // an amplifier running its application was found while awaited
};

}  // namespace jx::amplifier
