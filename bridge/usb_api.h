// The libusb calls the USB backend makes, behind one small interface, so that tests drive the
// backend and its transports with a fake device. Return codes are libusb's (0 or a negative
// LIBUSB_ERROR_*); the real implementation is LibusbApi.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jxbridge {

class UsbApi {
 public:
  // Opaque to the backend; what they point at belongs to the implementation.
  using Device = struct UsbApiDevice*;
  using Handle = struct UsbApiHandle*;
  using Transfer = struct UsbApiTransfer*;

  // libusb's codes, repeated so that the backend's users need not include libusb.h.
  static constexpr int kSuccess = 0;
  static constexpr int kErrorIo = -1;
  static constexpr int kErrorAccess = -3;
  static constexpr int kErrorNoDevice = -4;
  static constexpr int kErrorNotFound = -5;
  static constexpr int kErrorBusy = -6;
  static constexpr int kErrorPipe = -9;  // the endpoint stalled
  static constexpr int kErrorNotSupported = -12;

  // What a device says about itself without being opened.
  struct DeviceInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t serialIndex = 0;  // string descriptor indices, 0 when none
    uint8_t productIndex = 0;
    uint8_t bus = 0;
    uint8_t address = 0;
    std::vector<uint8_t> ports;  // the port numbers from the root hub down
  };

  // The bulk endpoints of interface 0 of the active configuration.
  struct Endpoints {
    uint8_t in = 0;
    uint8_t out = 0;
    uint16_t packetSize = 0;     // of the IN endpoint
    uint16_t outPacketSize = 0;  // of the OUT endpoint
  };

  // How an asynchronous transfer ended (libusb_transfer_status).
  enum class TransferStatus { Completed, Error, TimedOut, Cancelled, Stall, NoDevice, Overflow };
  // Called once per submitted transfer, from the thread that handles events, with the bytes
  // moved. The transfer is freed after it returns.
  using Completion = std::function<void(TransferStatus status, int actualLength)>;

  virtual ~UsbApi() = default;

  // libusb_init. Until it succeeded every other call fails.
  virtual int Init() = 0;
  // libusb_get_device_list; each device is referenced until UnrefDevice.
  virtual std::vector<Device> GetDevices() = 0;
  virtual void UnrefDevice(Device device) = 0;
  // libusb_get_device_descriptor, libusb_get_bus_number, _get_device_address, _get_port_numbers.
  virtual int GetDeviceInfo(Device device, DeviceInfo* info) = 0;
  // libusb_get_active_config_descriptor, looked through for interface 0's bulk endpoints.
  virtual int GetEndpoints(Device device, Endpoints* endpoints) = 0;

  virtual int Open(Device device, Handle* handle) = 0;
  virtual void Close(Handle handle) = 0;
  // libusb_get_string_descriptor_ascii.
  virtual int GetString(Handle handle, uint8_t index, std::string* text) = 0;

  // libusb_kernel_driver_active: 1 when a kernel driver holds the interface, 0 when none.
  virtual int KernelDriverActive(Handle handle, int interface) = 0;
  virtual int DetachKernelDriver(Handle handle, int interface) = 0;
  virtual int AttachKernelDriver(Handle handle, int interface) = 0;
  virtual int ClaimInterface(Handle handle, int interface) = 0;
  virtual int ReleaseInterface(Handle handle, int interface) = 0;
  virtual int ClearHalt(Handle handle, uint8_t endpoint) = 0;
  // libusb_control_transfer without a data stage, host to device; timeout in ms.
  virtual int ControlOut(Handle handle, uint8_t requestType, uint8_t request, uint16_t value,
                         uint16_t index, unsigned timeoutMs) = 0;

  // libusb_alloc_transfer, _fill_bulk_transfer (no time-out) and _submit_transfer. The buffer
  // stays the caller's and must live until the completion has run.
  virtual int SubmitBulk(Handle handle, uint8_t endpoint, unsigned char* buffer, int length,
                         Completion completion, Transfer* transfer) = 0;
  // libusb_cancel_transfer: the completion follows with Cancelled (or what came first).
  virtual int CancelTransfer(Transfer transfer) = 0;

  // libusb_handle_events_timeout_completed: runs completions for up to timeoutMs.
  virtual void HandleEvents(unsigned timeoutMs) = 0;
  // libusb_interrupt_event_handler: makes a HandleEvents running now return soon.
  virtual void InterruptEvents() = 0;
};

}  // namespace jxbridge
