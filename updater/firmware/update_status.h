// What the updater window shows for the amplifier and the firmware file, and whether Update
// may be pressed: the display part of the window's refresh, without widgets, so that every
// combination of amplifier state, versions and options can be checked directly.
#pragma once

#include <string>

#include "device_state.h"
#include "firmware_date.h"
#include "identity.h"

namespace jx {

struct UpdateStatus {
  std::string status;         // "No Device", "Waiting...", "Updated", "Not Updated", ...
  std::string detectedLabel;  // "Detected:" while the amplifier reports a version
  std::string detected;       // the amplifier's firmware version
  std::string available;      // the firmware file's version
  std::string modelLine;      // "Model <model>, Rev <revision>", or empty
  std::string dateLine;       // the amplifier's firmware date and time, or empty
  std::string fileProblem;    // why the firmware file cannot be used, or empty
  std::string link;           // the link name of the amplifier shown or awaited, or empty
  bool upToDate = false;      // the check mark and the status's dark green
  bool updateEnabled = false;
};

// `open`: an amplifier is open; `fileVersion`: the version of the firmware file (empty when
// it could not be read); `reUpdate`: the option that allows writing the same version again;
// `fileProblem`: why the firmware file cannot be used for an update ("JX740.hex line 12:
// record checksum does not match", or a file without a version tag, whose update could never
// be confirmed), empty when it can. A file with a problem is never offered for an update,
// but still shows the version its tags gave, beside the problem.
// Up to date needs a version on both sides: an unreadable file and a silent amplifier are
// not "the same version".
UpdateStatus ComputeUpdateStatus(bool open, amplifier::DeviceState state,
                                 const amplifier::Identity& identity,
                                 const std::string& fileVersion, bool reUpdate,
                                 const std::string& fileProblem);

}  // namespace jx
