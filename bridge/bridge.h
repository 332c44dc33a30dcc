// The library's state behind the SI_* functions: the backends, the latest listing, the open
// handles and the process-wide time-outs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend.h"
#include "device_handle.h"
#include "si_usbxp.h"

namespace jxbridge {

class UsbBackend;
class UsbApi;

class Bridge {
 public:
  // The one instance; it lives until the library is unloaded, and closes every handle then.
  static Bridge& Instance();

  Bridge();
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  SI_STATUS GetNumDevices(uint32_t* count);
  SI_STATUS GetProductString(uint32_t index, char* buffer, uint32_t size, uint32_t option);
  SI_STATUS GetNumDeniedDevices(uint32_t* count) const;
  // Whether the USB backend would list a bridge device of this link name now.
  bool UsbLists(const std::string& linkName);
  SI_STATUS Open(uint32_t index, SI_HANDLE* handle);
  SI_STATUS Close(SI_HANDLE handle);
  SI_STATUS HandleReachesDevice(SI_HANDLE handle, uint32_t index, int32_t* reaches);

  // Lists real USB through `api` from now on, in place of libusb (tests drive the library's
  // C functions over a fake libusb). Call before any handle is opened on a USB device.
  void UseUsbApi(std::shared_ptr<UsbApi> api);

  // The open handle, or nothing for a null, closed or unknown one (also while its SI_Close
  // runs). The caller's reference keeps it alive through a concurrent SI_Close.
  std::shared_ptr<DeviceHandle> Find(SI_HANDLE handle) const;
  // The handle a transfer record may still be pending on: an open one, or one whose SI_Close
  // has not finished yet. Once this finds nothing, the handle touches no record any more.
  std::shared_ptr<DeviceHandle> FindForTransfer(uint64_t id) const;
  std::shared_ptr<DeviceHandle> FindForTransfer(SI_HANDLE handle) const;

  void SetTimeouts(uint32_t readMs, uint32_t writeMs);
  uint32_t ReadTimeout() const { return m_readTimeout.load(); }
  uint32_t WriteTimeout() const { return m_writeTimeout.load(); }

 private:
  // Real USB devices are listed first; the bus follows.
  std::vector<std::unique_ptr<Backend>> m_backends;
  UsbBackend* m_usb = nullptr;  // the first of m_backends

  mutable std::mutex m_mutex;
  std::vector<DeviceRecord> m_listing;
  uint32_t m_denied = 0;  // matching devices of the latest listing this user may not open
  std::map<uint64_t, std::shared_ptr<DeviceHandle>> m_handles;
  // Handles taken out of m_handles whose Close has not returned: a pending read on them may
  // still be finished by the close, so cancelling or destroying its record must reach them.
  std::map<uint64_t, std::shared_ptr<DeviceHandle>> m_closing;
  uint64_t m_nextHandle = 1;

  std::atomic<uint32_t> m_readTimeout{1000};
  std::atomic<uint32_t> m_writeTimeout{1000};
};

}  // namespace jxbridge
