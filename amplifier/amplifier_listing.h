// The listing of attached amplifiers: which bridge devices carry an amplifier's ids, with their
// link names and mode marks, read from the bridge's listing without opening anything. The
// console's scan, jx740-ctl and both updaters list through here; what each then opens and asks
// stays its own.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_api.h"

namespace jx::amplifier {

// Which products a program lists: the console and jx740-ctl open both, the updaters one.
enum class Products { Any, Updatable };

// The mode an amplifier's serial-number string marks; Other for a mark of neither mode.
enum class ModeMark { Application, Bootloader, Other };

struct AttachedAmplifier {
  uint32_t index = 0;  // in the bridge's latest listing
  std::string link;    // its link name: the same attached device from one listing to the next
  ModeMark mode = ModeMark::Other;
};

ModeMark MarkOf(std::string_view serial);
// Whether the vendor and product ids are an amplifier's of `products`.
bool IsListedProduct(std::string_view vendorId, std::string_view productId, Products products);

// The calls below take the bridge table itself, or anything with the same two listing calls
// (the updater's locked bridge, which takes its own lock for every call).

// One of the bridge's product strings of device `index`; empty when the bridge gives none.
template <class Bridge>
std::string ProductString(Bridge& bridge, uint32_t index, uint32_t option) {
  std::array<char, SI_MAX_DEVICE_STRLEN> text{};
  if (bridge.GetProductString(index, text.data(), static_cast<uint32_t>(text.size()), option) !=
      SI_SUCCESS)
    return {};
  // A string that fills the buffer has no terminator.
  return std::string(text.data(), ::strnlen(text.data(), text.size()));
}

// The serial-number string (the mode mark) of device `index` when its vendor and product ids
// are an amplifier's of `products`; nothing otherwise, or when the bridge cannot give them.
template <class Bridge>
std::optional<std::string> AmplifierMark(Bridge& bridge, uint32_t index, Products products) {
  std::array<char, SI_MAX_DEVICE_STRLEN> vendor{};
  std::array<char, SI_MAX_DEVICE_STRLEN> product{};
  if (bridge.GetProductString(index, vendor.data(), static_cast<uint32_t>(vendor.size()),
                              SI_RETURN_VID) != SI_SUCCESS ||
      bridge.GetProductString(index, product.data(), static_cast<uint32_t>(product.size()),
                              SI_RETURN_PID) != SI_SUCCESS ||
      !IsListedProduct(std::string_view(vendor.data(), ::strnlen(vendor.data(), vendor.size())),
                       std::string_view(product.data(), ::strnlen(product.data(), product.size())),
                       products))
    return std::nullopt;
  std::array<char, SI_MAX_DEVICE_STRLEN> serial{};
  if (bridge.GetProductString(index, serial.data(), static_cast<uint32_t>(serial.size()),
                              SI_RETURN_SERIAL_NUMBER) != SI_SUCCESS)
    return std::nullopt;
  return std::string(serial.data(), ::strnlen(serial.data(), serial.size()));
}

// Lists the bridge's devices and returns the amplifiers of `products` that have a link name,
// in the bridge's order. Under `listingLock` when one is given: indices name devices of the
// process's latest listing, and another holder's listing must not come between the count and
// the strings read by index. Empty when the bridge cannot list.
template <class Bridge>
std::vector<AttachedAmplifier> ListAttached(Bridge& bridge, Products products,
                                            std::mutex* listingLock = nullptr) {
  std::vector<AttachedAmplifier> attached;
  std::unique_lock<std::mutex> listing;
  if (listingLock)
    listing = std::unique_lock<std::mutex>(*listingLock);
  uint32_t count = 0;
  if (bridge.GetNumDevices(&count) != SI_SUCCESS)
    return attached;
  for (uint32_t index = 0; index < count; ++index) {
    const std::optional<std::string> serial = AmplifierMark(bridge, index, products);
    if (!serial)
      continue;
    std::string link = ProductString(bridge, index, SI_RETURN_LINK_NAME);
    if (!link.empty())
      attached.push_back({index, std::move(link), MarkOf(*serial)});
  }
  return attached;
}
// The table may lack the listing calls (a library that failed to load): then nothing is listed.
std::vector<AttachedAmplifier> ListAttached(const BridgeApi& bridge, Products products,
                                            std::mutex* listingLock = nullptr);

}  // namespace jx::amplifier
