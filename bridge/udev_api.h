// The libudev calls of the hot-plug monitor, behind one small interface, so that a test can
// feed events through a descriptor of its own. The real implementation is LibudevApi.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace jxbridge {

class UdevApi {
 public:
  // One uevent of a USB device, as udev passed it on.
  struct Event {
    std::string action;   // "add", "remove", "bind", ...
    std::string devpath;  // DEVPATH, e.g. "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3"
    std::string sysname;  // the kernel's name, e.g. "1-2.3"
    std::map<std::string, std::string> properties;  // PRODUCT, ID_VENDOR_ID, ID_MODEL_ID, ...
  };

  virtual ~UdevApi() = default;

  // udev_new and a monitor of udev's events (after udev has processed them) for USB devices,
  // subsystem "usb", devtype "usb_device". False when there is no udev.
  virtual bool Start() = 0;
  // udev_monitor_get_fd: polls readable while events wait.
  virtual int Descriptor() const = 0;
  // udev_monitor_receive_device: the next event, nothing when none waits.
  virtual std::optional<Event> Receive() = 0;
};

}  // namespace jxbridge
