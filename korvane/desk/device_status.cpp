/*
 * Turns the connected port's record, or its absence, into a DeskLayout for the window.
 * ComputeDeskLayout decides whether a firmware update is needed through UpdateNeeded and takes
 * strip captions from the model's table.
 */
#include "device_status.h"

#include "firmware_date.h"
#include "strip_layout.h"

namespace korvane {

using namespace jx::amplifier;

using namespace jx::desk;

bool UpdateNeeded(const PortInfo& connected) {
  // A missing version or a firmwareStamp of 0 counts as unknown firmware, and unknown firmware
  // always needs an update.
  if (connected.identity.firmwareVersion.empty() || connected.firmwareStamp == 0)
    return true;
  const std::string_view model = connected.identity.modelName;
  if (model == "KT210")
    return connected.firmwareStamp < FileTimeOf(2013, 8, 1);
  if (model == "RV120")
    return connected.firmwareStamp < FileTimeOf(2013, 9, 1);
  // Any other model, including "kt210" in lower case, never reports that an update is needed.
  return false;
}

DeskLayout ComputeDeskLayout(const PortInfo* connected) {
  DeskLayout layout;
  if (connected == nullptr) {
    layout.statusText = "No Device Connected";
    for (int strip = 0; strip < kStrips; ++strip)
      layout.inputs[strip].caption = "Input " + std::to_string(strip + 1);
    return layout;
  }

  const std::string_view model = connected->identity.modelName;
  layout.connected = true;
  layout.updateNeeded = UpdateNeeded(*connected);
  layout.statusText = std::string(model) + " Device Connected";
  if (layout.updateNeeded)
    layout.statusText += "\nFIRMWARE UPDATE NEEDED";
  layout.showIdentity = true;
  layout.firmwareVersion = connected->identity.firmwareVersion;
  layout.hardwareRevision = connected->identity.hardwareRevision;
  const StripLayouts strips = ModelStripLayout(model);
  layout.inputs = strips.inputs;
  layout.outputs = strips.outputs;
  layout.enableTone = true;
  return layout;
}

}  // namespace korvane
