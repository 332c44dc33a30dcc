#include "port_probe.h"

#include <thread>

#include "amplifier_ids.h"
#include "command_set.h"

namespace jx::amplifier {

std::optional<PortInfo> PortProbe::Probe(uint32_t index) {
  char vendorId[SI_MAX_DEVICE_STRLEN] = {};
  char productId[SI_MAX_DEVICE_STRLEN] = {};
  {
    std::lock_guard lock(m_usbLock);
    if (m_bridge.GetProductString(index, vendorId, sizeof vendorId, SI_RETURN_VID) != SI_SUCCESS) {
      return std::nullopt;
    }
  }
  {
    std::lock_guard lock(m_usbLock);
    if (m_bridge.GetProductString(index, productId, sizeof productId, SI_RETURN_PID) !=
        SI_SUCCESS) {
      return std::nullopt;
    }
  }
  if (!IsAmplifierId(Text(vendorId), Text(productId))) {
    return std::nullopt;
  }
  // An amplifier in its bootloader speaks only the bootloader's binary requests, and the
  // updater that sent it there is writing its flash: a probe's bytes would land in the middle
  // of that conversation. Its serial number says so without opening it.
  char serial[SI_MAX_DEVICE_STRLEN] = {};
  {
    std::lock_guard lock(m_usbLock);
    if (m_bridge.GetProductString(index, serial, sizeof serial, SI_RETURN_SERIAL_NUMBER) !=
        SI_SUCCESS) {
      return std::nullopt;
    }
  }
  if (jx::IsBootloaderModeMark(Text(serial))) {
    return std::nullopt;
  }

  SI_HANDLE handle = nullptr;
  {
    std::lock_guard lock(m_usbLock);
    if (m_bridge.Open(index, &handle) != SI_SUCCESS) {
      return std::nullopt;
    }
  }
  std::optional<PortInfo> entry;
  // The time-outs belong to the whole process (the open link's writes use them too), so
  // the probe's short ones are set only for this one device and put back at once.
  uint32_t savedRead = 0;
  uint32_t savedWrite = 0;
  if (m_bridge.GetTimeouts(&savedRead, &savedWrite) == SI_SUCCESS &&
      m_bridge.SetTimeouts(kTimeoutMs, kTimeoutMs) == SI_SUCCESS) {
    entry = Identify(handle, index);
    m_bridge.SetTimeouts(savedRead, savedWrite);
  }
  std::lock_guard lock(m_usbLock);
  m_bridge.Close(handle);
  return entry;
}

std::optional<PortInfo> PortProbe::Identify(SI_HANDLE handle, uint32_t index) {
  std::optional<std::string> banner;
  for (int attempt = 0; attempt < kAttempts && !banner; ++attempt) {
    // A stale reply from an earlier attempt must not be taken for this one's.
    if (m_bridge.FlushBuffers(handle, 1, 1) == SI_SUCCESS) {
      banner = Ask(handle, '1');
    }
    if (!banner) {
      std::this_thread::sleep_for(kRetryPause);
    }
  }
  if (!banner) {
    return std::nullopt;
  }

  PortInfo entry;
  entry.kind = PortInfo::kUsbDevice;
  entry.deviceIndex = static_cast<uint16_t>(index);
  {
    // The link name stays empty when the bridge cannot give it; the entry is kept.
    std::lock_guard lock(m_usbLock);
    m_bridge.GetProductString(index, entry.linkName, sizeof entry.linkName, SI_RETURN_LINK_NAME);
  }
  entry.linkName[sizeof entry.linkName - 1] = '\0';
  StoreIdentity('1', *banner, entry);
  const std::optional<std::string> model = Ask(handle, '4');
  StoreIdentity('4', model ? std::string_view(*model) : kDefaultModel, entry);
  return entry;
}

std::optional<std::string> PortProbe::Ask(SI_HANDLE handle, char item) {
  const std::string query = jx::IdentityQuery(item);
  uint32_t written = 0;
  {
    std::lock_guard lock(m_usbLock);
    if (m_bridge.Write(handle, query.data(), static_cast<uint32_t>(query.size()), &written,
                       nullptr) != SI_SUCCESS) {
      return std::nullopt;
    }
  }
  char reply[kReplySize];
  uint32_t count = 0;
  {
    // A plain read returns within the 100 ms read time-out set for the probe.
    std::lock_guard lock(m_usbLock);
    if (m_bridge.Read(handle, reply, sizeof reply, &count, nullptr) != SI_SUCCESS) {
      return std::nullopt;
    }
  }
  return jx::ProbeIdentityValue(std::string_view(reply, count), item);
}

}  // namespace jx::amplifier
