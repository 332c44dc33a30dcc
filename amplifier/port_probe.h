// The identity probe that a scan makes of one enumerated bridge device: the id filter, the
// bootloader filter, the "$QDI:1" probe with its retries and the model query.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge_api.h"
#include "port_info.h"

namespace jx::amplifier {

class PortProbe {
 public:
  static constexpr int kAttempts = 10;
  static constexpr uint32_t kTimeoutMs = 100;  // read and write time-out during a probe
  static constexpr std::chrono::milliseconds kRetryPause{100};
  static constexpr uint32_t kReplySize = 256;
  static constexpr std::string_view kDefaultModel = "JX740";

  // Every bridge call goes through `bridge`; `usbLock` is held around each single one that
  // names a device. Both must outlive the probe.
  PortProbe(const BridgeApi& bridge, std::mutex& usbLock) : m_bridge(bridge), m_usbLock(usbLock) {}

  // Probes device `index` of the bridge's latest listing: reads its ids (a device with
  // other ids is never opened) and its serial number (an amplifier whose serial number marks
  // its bootloader is never opened either), opens it, sets the process-wide time-outs to 100 ms for
  // the probe and restores them after, asks "$QDI:1" up to 10 times (each attempt a
  // 100 ms read, each failure followed by a 100 ms pause: about 2 s for a silent
  // amplifier), then "$QDI:4" once, and closes it. Returns the new entry (kind, device
  // index, link name, banner, model name; "JX740" when the model is missing), or nothing
  // when the device does not qualify, cannot be opened or never answers.
  std::optional<PortInfo> Probe(uint32_t index);

 private:
  std::optional<PortInfo> Identify(SI_HANDLE handle, uint32_t index);
  // One write of "$QDI:n" and one read; the value when the reply passes the probe rule.
  std::optional<std::string> Ask(SI_HANDLE handle, char item);

  const BridgeApi& m_bridge;
  std::mutex& m_usbLock;
};

}  // namespace jx::amplifier
