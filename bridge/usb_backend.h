// The USB bridge devices attached to this machine, through libusb (or a fake in tests): vendor
// 10C4 with one of the bridge's product ids. Listed in bus and port order, named by their link
// name. A device this user may not open is not listed but counted as denied. Handles opened on
// one device share its one connection.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

  std::shared_ptr<UsbApi> m_api;
  std::mutex m_initMutex;
  bool m_ready = false;  // the context is made; under m_initMutex
  std::atomic<uint32_t> m_denied{0};
  std::mutex m_openMutex;
  // The connection of each device that has open handles, by bus and address.
  std::map<std::pair<unsigned long long, unsigned long long>, std::weak_ptr<UsbConnection>>
      m_connections;
};

}  // namespace jxbridge
