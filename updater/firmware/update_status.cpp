/*
 * Turns the open flag, device state, identity and the firmware file's version and problem into the
 * texts and flags the window shows, keeping no state between calls.
 */
#include "update_status.h"

namespace jx {

using amplifier::DeviceState;
using amplifier::Identity;

UpdateStatus ComputeUpdateStatus(bool open, DeviceState state, const Identity& identity,
                                 const std::string& fileVersion, bool reUpdate,
                                 const std::string& fileProblem) {
  UpdateStatus shown;
  shown.available = fileVersion;
  shown.fileProblem = fileProblem;
  const bool appOrNone = state == DeviceState::NoDevice || state == DeviceState::AppMode;
  // With no amplifier open, only the file's version and problem are filled in.
  if (!open) {
    shown.status = appOrNone ? "No Device" : "Waiting...";
    return shown;
  }
  const std::string& version = identity.firmwareVersion;
  shown.upToDate = !version.empty() && version == fileVersion;
  if (!version.empty()) {
    shown.detectedLabel = "Detected:";
  }
  shown.detected = version;
  if (!identity.modelName.empty()) {
    shown.modelLine = "Model " + identity.modelName + ", Rev " + identity.hardwareRevision;
  }
  shown.dateLine = DateLine(identity);
  // Example: amplifier "1.2" in AppMode with file "1.2" and no problem gives false, or true when
  // reUpdate is set.
  shown.updateEnabled =
      fileProblem.empty() && state == DeviceState::AppMode && (reUpdate || fileVersion != version);
  if (shown.upToDate) {
    shown.status = "Updated";
  } else if (!version.empty()) {
    shown.status = "Not Updated";
  } else if (appOrNone) {
    shown.status = "Unknown";
  } else {
    // No reported version while the state is neither NoDevice nor AppMode.
    shown.status = "Writing...";
  }
  return shown;
}

}  // namespace jx
