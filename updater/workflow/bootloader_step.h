// What the updater does with an amplifier that is open in its bootloader: identify the
// controller, check that the image fits it, program the image, and restart the amplifier.
#pragma once

#include <functional>

#include "bootloader_client.h"
#include "device_access.h"
#include "firmware_image.h"
#include "progress_indicator.h"

namespace jx {

enum class BootloaderStepResult {
  NotIdentified,  // the controller could not be identified; the amplifier stays as it is
  NoImage,        // no readable image: identified only, left in its bootloader
  Refused,        // the image does not fit the controller; nothing was written
  Failed,         // programming failed part-way; restarted all the same
  Programmed,     // programmed and sealed, and restarted
};

// After 100 ms and a flush of both directions: identifies the controller (on failure the
// client has shown its message and nothing else happens). Then, with `busy(true)` before and
// `busy(false)` after, and `progress` (may be null) hidden at the end whatever the result:
// - without an image (`image` null), nothing more;
// - an image that does not fit the controller is refused before the flash keys are set; the
//   amplifier is restarted only while its flash still holds a sealed application, so one with
//   nothing to run waits in its bootloader instead of coming back to be refused again;
// - otherwise the image is programmed and the restart request sent whatever the result.
BootloaderStepResult ProgramInBootloader(amplifier::DeviceAccess& device, BootloaderClient& client,
                                         const FirmwareImage* image, ProgressIndicator* progress,
                                         const std::function<void(bool busy)>& busy);

}  // namespace jx
