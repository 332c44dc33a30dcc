// The USB seam over libusb-1.0: one context for the library's life, made by Init.
#pragma once

#include "usb_api.h"

// A forward declaration keeps libusb.h out of every file that includes this header.
struct libusb_context;

namespace jxbridge {

// Adapts libusb-1.0 to UsbApi. Devices from GetDevices must each go to UnrefDevice, handles from
// Open to Close, and transfer completions only run inside HandleEvents.
class LibusbApi : public UsbApi {
 public:
  LibusbApi() = default;
  ~LibusbApi() override;
  LibusbApi(const LibusbApi&) = delete;
  LibusbApi& operator=(const LibusbApi&) = delete;

  // Returns libusb's code. After a failure, GetDevices finds nothing.
  int Init() override;
  std::vector<Device> GetDevices() override;
  void UnrefDevice(Device device) override;
  int GetDeviceInfo(Device device, DeviceInfo* info) override;
  int GetEndpoints(Device device, Endpoints* endpoints) override;
  int Open(Device device, Handle* handle) override;
  void Close(Handle handle) override;
  int GetString(Handle handle, uint8_t index, std::string* text) override;
  int KernelDriverActive(Handle handle, int interface) override;
  int DetachKernelDriver(Handle handle, int interface) override;
  int AttachKernelDriver(Handle handle, int interface) override;
  int ClaimInterface(Handle handle, int interface) override;
  int ReleaseInterface(Handle handle, int interface) override;
  int ClearHalt(Handle handle, uint8_t endpoint) override;
  int ControlOut(Handle handle, uint8_t requestType, uint8_t request, uint16_t value,
                 uint16_t index, unsigned timeoutMs) override;
  int SubmitBulk(Handle handle, uint8_t endpoint, unsigned char* buffer, int length,
                 Completion completion, Transfer* transfer) override;
  int CancelTransfer(Transfer transfer) override;
  // Waits up to timeoutMs for libusb events and runs the completions that are due on the calling
  // thread.
  void HandleEvents(unsigned timeoutMs) override;
  void InterruptEvents() override;

 private:
  // Stays null until Init succeeds, and the destructor releases it only when it is set.
  libusb_context* m_context = nullptr;
};

}  // namespace jxbridge
