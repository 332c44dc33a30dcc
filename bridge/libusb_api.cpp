/*
 * Implements UsbApi over libusb-1.0, with one context made by Init and released by the destructor.
 * The opaque Device, Handle and Transfer values given to callers are libusb pointers cast through
 * reinterpret_cast. Each call casts them back and forwards to the matching libusb function, mostly
 * returning its code unchanged. Bulk transfers are asynchronous: SubmitBulk moves the caller's
 * Completion to the heap, and OnTransferDone calls and frees it once libusb reports the end. That
 * only happens while some thread drives HandleEvents.
 */
#include "libusb_api.h"

#include <libusb.h>
#include <sys/time.h>

#include <memory>

namespace jxbridge {

namespace {

// Device and Handle are the same pointers that GetDevices and Open cast outward, so casting back
// is exact.
libusb_device* Raw(UsbApi::Device device) {
  return reinterpret_cast<libusb_device*>(device);
}
libusb_device_handle* Raw(UsbApi::Handle handle) {
  return reinterpret_cast<libusb_device_handle*>(handle);
}

// LIBUSB_TRANSFER_ERROR, and any value outside the listed ones, ends in Error.
UsbApi::TransferStatus StatusOf(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return UsbApi::TransferStatus::Completed;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return UsbApi::TransferStatus::TimedOut;
    case LIBUSB_TRANSFER_CANCELLED:
      return UsbApi::TransferStatus::Cancelled;
    case LIBUSB_TRANSFER_STALL:
      return UsbApi::TransferStatus::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return UsbApi::TransferStatus::NoDevice;
    case LIBUSB_TRANSFER_OVERFLOW:
      return UsbApi::TransferStatus::Overflow;
    case LIBUSB_TRANSFER_ERROR:
      break;
  }
  return UsbApi::TransferStatus::Error;
}

// Runs on the thread inside HandleEvents. The unique_ptr takes the Completion that SubmitBulk
// released, so it is deleted after it has been called. The data buffer belongs to the caller and
// is not freed here.
void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
  std::unique_ptr<UsbApi::Completion> completion(
      static_cast<UsbApi::Completion*>(transfer->user_data));
  (*completion)(StatusOf(transfer->status), transfer->actual_length);
  libusb_free_transfer(transfer);
}

}  // namespace

LibusbApi::~LibusbApi() {
  if (m_context != nullptr) {
    libusb_exit(m_context);
  }
}

int LibusbApi::Init() {
  if (m_context != nullptr) {
    // Repeated calls reuse the existing context and return success without initialising again.
    return LIBUSB_SUCCESS;
  }
  const int result = libusb_init(&m_context);
  if (result < 0) {
    m_context = nullptr;  // no USB here (a container): every later call finds nothing
  }
  return result;
}

std::vector<UsbApi::Device> LibusbApi::GetDevices() {
  std::vector<Device> devices;
  if (m_context == nullptr) {
    return devices;
  }
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(m_context, &list);
  // Each device gets its own reference before the list is freed with its references dropped (the
  // 1). The returned devices therefore stay valid until the caller passes each one to UnrefDevice.
  // A negative count (a listing error) skips the loop and gives an empty vector.
  for (ssize_t i = 0; i < count; ++i) {
    devices.push_back(reinterpret_cast<Device>(libusb_ref_device(list[i])));
  }
  if (list != nullptr) {
    libusb_free_device_list(list, 1);
  }
  return devices;
}

void LibusbApi::UnrefDevice(Device device) {
  libusb_unref_device(Raw(device));
}

int LibusbApi::GetDeviceInfo(Device device, DeviceInfo* info) {
  libusb_device_descriptor descriptor{};
  if (const int result = libusb_get_device_descriptor(Raw(device), &descriptor); result < 0) {
    return result;
  }
  info->vendorId = descriptor.idVendor;
  info->productId = descriptor.idProduct;
  info->serialIndex = descriptor.iSerialNumber;
  info->productIndex = descriptor.iProduct;
  info->bus = libusb_get_bus_number(Raw(device));
  info->address = libusb_get_device_address(Raw(device));
  uint8_t ports[8] = {};  // USB allows seven tiers below the root
  // A negative result (for example, a path deeper than the buffer) leaves ports empty. A positive
  // depth copies that many entries; for instance, depth 2 with ports {2,3} gives the path 2.3.
  const int depth = libusb_get_port_numbers(Raw(device), ports, sizeof ports);
  info->ports.assign(ports, ports + (depth > 0 ? depth : 0));
  return LIBUSB_SUCCESS;
}

int LibusbApi::GetEndpoints(Device device, Endpoints* endpoints) {
  libusb_config_descriptor* config = nullptr;
  if (const int result = libusb_get_active_config_descriptor(Raw(device), &config); result < 0) {
    return result;
  }
  *endpoints = {};
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    // Only the first alternate setting of interface number 0 is examined. Every other interface is
    // skipped.
    if (interface.num_altsetting < 1 || interface.altsetting[0].bInterfaceNumber != 0) {
      continue;
    }
    const libusb_interface_descriptor& setting = interface.altsetting[0];
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
      if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) {
        continue;
      }
      // Bit 7 of the address gives the direction: 0x81 is IN, 0x01 is OUT. Only the first bulk
      // endpoint of each direction is kept.
      if ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
        if (endpoints->in == 0) {
          endpoints->in = endpoint.bEndpointAddress;
          // The low 11 bits hold the packet size. For example, 0x0040 gives 64; bits 11 and 12 are
          // dropped.
          endpoints->packetSize = endpoint.wMaxPacketSize & 0x7FF;
        }
      } else if (endpoints->out == 0) {
        endpoints->out = endpoint.bEndpointAddress;
        endpoints->outPacketSize = endpoint.wMaxPacketSize & 0x7FF;
      }
    }
  }
  libusb_free_config_descriptor(config);
  // Succeeds only when a bulk IN and a bulk OUT endpoint were found and the IN packet size is
  // non-zero. The OUT packet size is not checked.
  return endpoints->in != 0 && endpoints->out != 0 && endpoints->packetSize != 0
             ? LIBUSB_SUCCESS
             : LIBUSB_ERROR_NOT_FOUND;
}

int LibusbApi::Open(Device device, Handle* handle) {
  libusb_device_handle* raw = nullptr;
  // *handle is written on both paths. On failure it carries raw, which starts as null.
  const int result = libusb_open(Raw(device), &raw);
  *handle = reinterpret_cast<Handle>(raw);
  return result;
}

void LibusbApi::Close(Handle handle) {
  libusb_close(Raw(handle));
}

int LibusbApi::GetString(Handle handle, uint8_t index, std::string* text) {
  text->clear();
  // Index 0 means the device has no such string, which gives empty text and success without asking
  // the device.
  if (index == 0) {
    return LIBUSB_SUCCESS;
  }
  unsigned char buffer[256] = {};
  const int length = libusb_get_string_descriptor_ascii(Raw(handle), index, buffer, sizeof buffer);
  if (length < 0) {
    return length;
  }
  // The length is the number of bytes libusb stored, at most the 256-byte buffer.
  text->assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
  return LIBUSB_SUCCESS;
}

int LibusbApi::KernelDriverActive(Handle handle, int interface) {
  return libusb_kernel_driver_active(Raw(handle), interface);
}

int LibusbApi::DetachKernelDriver(Handle handle, int interface) {
  return libusb_detach_kernel_driver(Raw(handle), interface);
}

int LibusbApi::AttachKernelDriver(Handle handle, int interface) {
  return libusb_attach_kernel_driver(Raw(handle), interface);
}

int LibusbApi::ClaimInterface(Handle handle, int interface) {
  return libusb_claim_interface(Raw(handle), interface);
}

int LibusbApi::ReleaseInterface(Handle handle, int interface) {
  return libusb_release_interface(Raw(handle), interface);
}

int LibusbApi::ClearHalt(Handle handle, uint8_t endpoint) {
  return libusb_clear_halt(Raw(handle), endpoint);
}

int LibusbApi::ControlOut(Handle handle, uint8_t requestType, uint8_t request, uint16_t value,
                          uint16_t index, unsigned timeoutMs) {
  // A control request with no data stage. A non-negative byte count is turned into plain success.
  const int result = libusb_control_transfer(Raw(handle), requestType, request, value, index,
                                             nullptr, 0, timeoutMs);
  return result < 0 ? result : LIBUSB_SUCCESS;
}

int LibusbApi::SubmitBulk(Handle handle, uint8_t endpoint, unsigned char* buffer, int length,
                          Completion completion, Transfer* transfer) {
  libusb_transfer* raw = libusb_alloc_transfer(0);
  if (raw == nullptr) {
    return LIBUSB_ERROR_NO_MEM;
  }
  // The Completion moves to the heap so that a pointer to it can ride in user_data. If submission
  // fails, owned still deletes it and it is never called.
  auto owned = std::make_unique<Completion>(std::move(completion));
  libusb_fill_bulk_transfer(raw, Raw(handle), endpoint, buffer, length, OnTransferDone, owned.get(),
                            0);
  const int result = libusb_submit_transfer(raw);
  if (result < 0) {
    libusb_free_transfer(raw);
    return result;
  }
  owned.release();  // the completion frees it
  *transfer = reinterpret_cast<Transfer>(raw);
  return LIBUSB_SUCCESS;
}

int LibusbApi::CancelTransfer(Transfer transfer) {
  // Cancellation is reported later through OnTransferDone with the Cancelled status, not by this
  // call's return.
  return libusb_cancel_transfer(reinterpret_cast<libusb_transfer*>(transfer));
}

void LibusbApi::HandleEvents(unsigned timeoutMs) {
  // Splits milliseconds into seconds and microseconds; for example, 1500 gives {1, 500000}.
  timeval timeout{static_cast<time_t>(timeoutMs / 1000),
                  static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
  libusb_handle_events_timeout_completed(m_context, &timeout, nullptr);
}

void LibusbApi::InterruptEvents() {
  // Wakes a thread blocked in HandleEvents before its timeout runs out.
  libusb_interrupt_event_handler(m_context);
}

}  // namespace jxbridge
