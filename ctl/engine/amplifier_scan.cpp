#include "amplifier_scan.h"

#include "amplifier_ids.h"
#include "command_set.h"
#include "link.h"
#include "port_probe.h"

namespace jx::ctl {

using namespace jx::amplifier;

namespace {

std::string ProductString(const BridgeApi& bridge, uint32_t index, uint8_t option) {
  char buffer[520] = {};
  if (bridge.GetProductString(index, buffer, sizeof buffer, option) != SI_SUCCESS) {
    return {};
  }
  return std::string(Text(buffer));
}

}  // namespace

int AmplifierScan::Find(const std::string& link) const {
  for (std::size_t index = 0; index < ports.size(); ++index) {
    if (Text(ports[index].linkName) == link) {
      return static_cast<int>(index);
    }
  }
  return -1;
}

const UnreachableAmplifier* AmplifierScan::FindUnreachable(const std::string& link) const {
  for (const UnreachableAmplifier& amplifier : unreachable) {
    if (amplifier.link == link) {
      return &amplifier;
    }
  }
  return nullptr;
}

AmplifierScan ScanAmplifiers(const BridgeApi& bridge) {
  AmplifierScan scan;
  {
    Link link(bridge);
    link.ScanPorts();
    scan.ports = link.Ports();
  }
  uint32_t count = 0;
  if (bridge.GetNumDevices(&count) != SI_SUCCESS) {
    return scan;
  }
  for (uint32_t index = 0; index < count; ++index) {
    if (!IsAmplifierId(ProductString(bridge, index, SI_RETURN_VID),
                       ProductString(bridge, index, SI_RETURN_PID))) {
      continue;
    }
    UnreachableAmplifier amplifier;
    amplifier.link = ProductString(bridge, index, 2);
    if (amplifier.link.empty() || scan.Find(amplifier.link) >= 0) {
      continue;
    }
    amplifier.inBootloader = jx::IsBootloaderModeMark(ProductString(bridge, index, 0));
    if (!amplifier.inBootloader) {
      SI_HANDLE handle = nullptr;
      const SI_STATUS status = bridge.Open(index, &handle);
      if (status == SI_SUCCESS) {
        bridge.Close(handle);
        amplifier.silent = true;
      } else {
        amplifier.held = status == SI_DEVICE_IO_FAILED;
      }
    }
    scan.unreachable.push_back(amplifier);
  }
  return scan;
}

std::string UnreachableText(const UnreachableAmplifier& amplifier) {
  const std::string who = "amplifier " + amplifier.link;
  if (amplifier.inBootloader) {
    return who + " runs its bootloader: an update is under way";
  }
  if (amplifier.held) {
    return who + " is held by another program (an update under way?)";
  }
  if (amplifier.silent) {
    return who + " does not answer";
  }
  return who + " cannot be opened";
}

}  // namespace jx::ctl
