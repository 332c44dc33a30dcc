/*
 * Decides which vendor and product ids count as bridges and turns ids and port paths into the text
 * used in listings and device names.
 */
#include "usb_ids.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace jxbridge {

bool UsbIds::IsBridge(uint16_t vendorId, uint16_t productId) {
  return vendorId == kVendor && std::find(std::begin(kProducts), std::end(kProducts), productId) !=
                                    std::end(kProducts);
}

std::optional<uint16_t> UsbIds::Parse(std::string_view text) {
  if (text.empty() || text.size() > 4) {
    return std::nullopt;
  }
  uint16_t id = 0;
  // from_chars takes both cases of hex digits, and no sign or prefix.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return id;
}

std::string UsbIds::Text(uint16_t id) {
  char text[8];
  // Pads with zeros to four digits, e.g. 0x1 becomes "0001".
  std::snprintf(text, sizeof text, "%04X", id);
  return text;
}

std::string UsbIds::LinkName(uint8_t bus, const std::vector<uint8_t>& ports) {
  std::string name = std::to_string(bus);
  for (size_t i = 0; i < ports.size(); ++i) {
    // E.g. bus 1 with ports {2, 3} gives "1-2.3", and so "usb-1-2.3"; with no ports it is just
    // "usb-1".
    name += (i == 0 ? '-' : '.') + std::to_string(ports[i]);
  }
  return LinkName(name);
}

std::string UsbIds::LinkName(std::string_view kernelName) {
  return "usb-" + std::string(kernelName);
}

}  // namespace jxbridge
