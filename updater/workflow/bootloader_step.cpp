/*
 * Runs one attempt at an amplifier open in its bootloader. It flushes the link, identifies the
 * controller through BootloaderClient, then checks and programs the image and requests a restart,
 * reporting each restart request to DeviceAccess. The result starts as NoImage and changes only
 * when an image is given.
 */
#include "bootloader_step.h"

#include <chrono>
#include <thread>

#include "bootloader_constants.h"

namespace jx {

using amplifier::DeviceAccess;

BootloaderStepResult ProgramInBootloader(DeviceAccess& device, BootloaderClient& client,
                                         const FirmwareImage* image, ProgressIndicator* progress,
                                         const std::function<void(bool busy)>& busy) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const SI_HANDLE handle = device.Handle();
  if (handle)
    device.Bridge().FlushBuffers(handle, 1, 1);
  if (!client.IdentifyBootloader(handle))
    return BootloaderStepResult::NotIdentified;

  if (busy)
    busy(true);
  BootloaderStepResult result = BootloaderStepResult::NoImage;
  if (image != nullptr) {
    if (!client.CheckImageFits(*image)) {
      result = BootloaderStepResult::Refused;
      if (client.Info().signature == kValidationSignature) {
        client.RequestRestart(handle);
        device.RestartRequested();
      }
    } else {
      result = client.ProgramImage(handle, *image, progress) ? BootloaderStepResult::Programmed
                                                             : BootloaderStepResult::Failed;
      // The restart is requested after a failed programming too, and reported with
      // RestartRequested just as after a successful one.
      client.RequestRestart(handle);
      device.RestartRequested();
    }
  }
  if (progress)
    progress->SetVisible(false);
  if (busy)
    busy(false);
  return result;
}

}  // namespace jx
