// One amplifier's update from the command line, on the caller's thread, through the update's
// steps that the updater window takes as well (UpdateSteps): switch it into its bootloader,
// wait for its return there by link name, identify the controller, check that the image fits
// before anything is erased, program every page with its CRC, seal, restart, wait for its
// return in its application and confirm the new version. The waits between the steps are its
// own: blocking looks at the bus, every `poll`. An amplifier found waiting in its bootloader is
// programmed at once; one that leaves mid-update is finished when it comes back within the return
// wait. One that runs a newer version than the image's is left alone unless older images are
// allowed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "bridge_api.h"
#include "firmware_image.h"
#include "update_event.h"

namespace jx::update {

enum class Outcome {
  Updated,   // it runs the image's version now
  UpToDate,  // it already did, and nothing was forced
  Failed,    // it did not end up to date
  Missing,   // it was not on the bus
  Refused,   // it runs a newer version than the image's, and older ones were not allowed
};

// What an update does to an amplifier in its application that runs `version` (empty when it
// does not say): the one rule for flash and for list's marks.
enum class Plan {
  Update,    // it is programmed
  UpToDate,  // it runs the image's version: left alone unless forced
  Newer,     // it runs a newer version: refused unless older images are allowed
};
Plan PlanUpdate(const std::string& version, const std::string& imageVersion, bool force,
                bool allowOlder);

struct UpdateContext {
  jx::amplifier::BridgeApi api;
  std::mutex* listingLock = nullptr;  // shared by every amplifier of the process
  const FirmwareImage* image = nullptr;
  bool force = false;       // also update an amplifier that runs the image's version
  bool allowOlder = false;  // also install an image older than what the amplifier runs
  // How long an amplifier sent away (switched, restarted, or gone mid-update) is waited for.
  std::chrono::milliseconds returnWait{std::chrono::seconds{30}};
  // How long an amplifier told to switch may stay on the bus in its application before it is
  // taken for one that ignored the switch: a real bridge chip can take seconds to leave.
  std::chrono::milliseconds leaveWait{std::chrono::seconds{5}};
  // Pause between two looks at the bus while waiting.
  std::chrono::milliseconds poll{50};
  // Called from the amplifier's thread; ParallelUpdater serialises the calls.
  std::function<void(const UpdateEvent&)> event;
  std::function<void(const AttemptRecord&)> attempt;
};

// Updates the amplifier of link name `link`. Thread-safe against other calls for other
// amplifiers sharing the context's listing lock: it opens its own handle, waits with its own
// time-outs and never changes the bridge's process-wide ones.
Outcome UpdateAmplifier(const UpdateContext& context, const std::string& link);

}  // namespace jx::update
