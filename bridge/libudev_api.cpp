/*
 * Wraps libudev's hot-plug monitor behind UdevApi. Start makes a context and a "udev" netlink
 * monitor that passes only whole USB devices (subsystem "usb", devtype "usb_device"). Descriptor
 * exposes the monitor's socket for polling. Receive turns one received device into an Event of
 * plain strings, so callers hold no libudev pointers.
 */
#include "libudev_api.h"

#include <libudev.h>

namespace jxbridge {

namespace {

// libudev gives null for a field a device lacks; this turns it into an empty string, because
// constructing std::string from null is undefined.
std::string TextOf(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

LibudevApi::~LibudevApi() {
  if (m_monitor != nullptr) {
    udev_monitor_unref(m_monitor);
  }
  if (m_udev != nullptr) {
    udev_unref(m_udev);
  }
}

bool LibudevApi::Start() {
  m_udev = udev_new();
  if (m_udev == nullptr) {
    return false;
  }
  // "udev", not "kernel": the device node and its permissions are in place when the event comes.
  m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
  // True only when every step succeeds. A false return leaves whatever was already created for the
  // destructor to unreference.
  return m_monitor != nullptr &&
         udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") >= 0 &&
         udev_monitor_enable_receiving(m_monitor) >= 0 && udev_monitor_get_fd(m_monitor) >= 0;
}

int LibudevApi::Descriptor() const {
  return m_monitor != nullptr ? udev_monitor_get_fd(m_monitor) : -1;
}

std::optional<UdevApi::Event> LibudevApi::Receive() {
  if (m_monitor == nullptr) {
    return std::nullopt;
  }
  udev_device* device = udev_monitor_receive_device(m_monitor);
  if (device == nullptr) {
    return std::nullopt;
  }
  Event event;
  event.action = TextOf(udev_device_get_action(device));
  event.devpath = TextOf(udev_device_get_devpath(device));
  event.sysname = TextOf(udev_device_get_sysname(device));
  // Copies every udev property as a name-to-value pair. On a repeated name, emplace keeps the
  // first value.
  for (udev_list_entry* entry = udev_device_get_properties_list_entry(device); entry != nullptr;
       entry = udev_list_entry_get_next(entry)) {
    event.properties.emplace(TextOf(udev_list_entry_get_name(entry)),
                             TextOf(udev_list_entry_get_value(entry)));
  }
  // Dropped only after every string has been copied out, so the Event never points into the freed
  // device.
  udev_device_unref(device);
  return event;
}

}  // namespace jxbridge
