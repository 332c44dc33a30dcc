// A source of bridge devices: real USB (libusb), listed first, and the device bus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_json.h"
#include "si_usbxp.h"
#include "transport.h"

namespace jxbridge {

class Backend;

// One attachment of a device: what tells it apart from one attached later under the same
// name. File systems reuse inode numbers at once, so the socket's birth time and the texts take
// part as well. A USB device is told apart by its bus and address (device, inode): a device that
// re-enumerates gets a new address.
struct Attachment {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long bornSeconds = 0;
  long long bornNanoseconds = 0;
  bool operator==(const Attachment&) const = default;
};

// One device of a listing.
struct DeviceRecord {
  DeviceTexts texts;
  std::string name;      // the bus name, or for USB the link name ("usb-1-2.3")
  std::string location;  // where the backend finds it again (the socket's path, the USB path)
  Attachment attachment;
  Backend* backend = nullptr;

  bool IsSameDevice(const DeviceRecord& other) const {
    return name == other.name && attachment == other.attachment && texts == other.texts;
  }
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The attached devices, in enumeration order.
  virtual std::vector<DeviceRecord> List() = 0;

  // How many matching devices the latest List found but could not list for lack of permission.
  virtual uint32_t DeniedCount() const { return 0; }

  // Whether the device of an earlier listing is still attached (and not a new one by its name).
  virtual bool IsAttached(const DeviceRecord& record) = 0;

  // Connects to the device. On failure returns nothing and sets *status.
  virtual std::unique_ptr<Transport> Open(const DeviceRecord& record, SI_STATUS* status) = 0;
};

}  // namespace jxbridge
