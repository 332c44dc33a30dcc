// The USB bridge devices attached to this machine, through libusb (or a fake in tests): vendor
// 10C4 with one of the bridge's product ids. Listed in bus and port order, named by their link
// name. A device this user may not open is not listed but counted as denied. Handles opened on
// one device share its one connection. A device's strings are read once and remembered by its
// bus and address while it stays attached, so that a listing opens only devices new since the
// last one (a device that re-enumerates gets a new address, and is read again).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "backend.h"
#include "usb_api.h"
#include "usb_connection.h"

namespace jxbridge {

class UsbBackend : public Backend {
 public:
  explicit UsbBackend(std::shared_ptr<UsbApi> api);

  // Empty when there is no USB at all (no libusb context).
  std::vector<DeviceRecord> List() override;
  uint32_t DeniedCount() const override { return m_denied.load(); }
  bool IsAttached(const DeviceRecord& record) override;
  // Whether libusb lists a bridge device of this link name now (nothing is opened).
  bool Lists(const std::string& linkName);
  std::unique_ptr<Transport> Open(const DeviceRecord& record, SI_STATUS* status) override;

 private:
  bool EnsureContext();
  // The device of the record, referenced (nullptr when it has gone): same bus, address, port
  // path and ids.
  UsbApi::Device FindDevice(const DeviceRecord& record);
  // The first bridge device libusb lists now for which `matches` holds, with a reference the
  // caller drops (nullptr: none, or no USB).
  UsbApi::Device FindBridge(const std::function<bool(const UsbApi::DeviceInfo&)>& matches);
  void Unref(std::vector<UsbApi::Device>& devices);

  using StringsKey = std::pair<unsigned, unsigned>;  // bus, address
  struct StoredStrings {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::vector<uint8_t> ports;
    std::string serial;
    std::string description;
  };
  // The strings remembered for the device at `key` when it is still the one described by
  // `seen` (same ids and port path).
  std::optional<StoredStrings> StoredFor(const StringsKey& key, const StoredStrings& seen);
  // Opens the device to read its serial-number and product strings. kErrorAccess only when
  // this user may not open it.
  int ReadStrings(UsbApi::Device device, const UsbApi::DeviceInfo& info, DeviceTexts* texts);

  std::shared_ptr<UsbApi> m_api;
  std::mutex m_initMutex;
  bool m_ready = false;  // the context is made; under m_initMutex
  std::atomic<uint32_t> m_denied{0};
  std::mutex m_stringsMutex;
  std::map<StringsKey, StoredStrings> m_strings;  // of the devices attached at the last listing
  std::mutex m_openMutex;
  // The connection of each device that has open handles, by bus and address.
  std::map<std::pair<unsigned long long, unsigned long long>, std::weak_ptr<UsbConnection>>
      m_connections;
};

}  // namespace jxbridge
