// Which USB devices are bridge devices, and how they are named: one place for the listing and
// the hot-plug monitor, so that a monitor event names a device exactly as the listing does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jxbridge {

class UsbIds {
 public:
  static constexpr uint16_t kVendor = 0x10C4;
  static constexpr uint16_t kProducts[] = {0x88AB, 0xEA61};

  static bool IsBridge(uint16_t vendorId, uint16_t productId);
  // An id written as hex digits in any case ("10c4", "EA61", udev's "ea61"); nothing for text
  // that is not 1 to 4 hex digits.
  static std::optional<uint16_t> Parse(std::string_view text);
  // Four upper-case hex digits, as the bus devices give their ids.
  static std::string Text(uint16_t id);
  // "usb-" and the kernel's name of the device: the bus number, then the port numbers from the
  // root hub down, e.g. "usb-1-2.3". Stays while the device stays in its socket.
  static std::string LinkName(uint8_t bus, const std::vector<uint8_t>& ports);
  static std::string LinkName(std::string_view kernelName);
};

}  // namespace jxbridge
