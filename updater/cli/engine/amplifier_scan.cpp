#include "amplifier_scan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "command_set.h"
#include "device_access.h"

namespace jx::update {

using namespace jx::amplifier;

namespace {

constexpr std::string_view kVendorId = "10C4";
constexpr std::string_view kProductId = "EA61";

std::string ProductString(const BridgeApi& api, uint32_t index, uint32_t option) {
  std::array<char, SI_MAX_DEVICE_STRLEN> text{};
  if (api.GetProductString(index, text.data(), text.size(), option) != SI_SUCCESS)
    return {};
  return text.data();
}

}  // namespace

const char* ModeName(AmplifierMode mode) {
  return mode == AmplifierMode::Bootloader ? "bootloader" : "application";
}

std::vector<ListedAmplifier> ListAmplifiers(const BridgeApi& api, std::mutex& listingLock) {
  std::vector<ListedAmplifier> found;
  if (!api.GetNumDevices || !api.GetProductString)
    return found;
  std::lock_guard<std::mutex> guard(listingLock);
  uint32_t count = 0;
  if (api.GetNumDevices(&count) != SI_SUCCESS)
    return found;
  for (uint32_t index = 0; index < count; ++index) {
    if (!EqualsIgnoringCase(ProductString(api, index, SI_RETURN_VID), kVendorId) ||
        !EqualsIgnoringCase(ProductString(api, index, SI_RETURN_PID), kProductId))
      continue;
    const std::string serial = ProductString(api, index, SI_RETURN_SERIAL_NUMBER);
    ListedAmplifier amplifier;
    if (IsApplicationModeMark(serial))
      amplifier.mode = AmplifierMode::Application;
    else if (IsBootloaderModeMark(serial))
      amplifier.mode = AmplifierMode::Bootloader;
    else
      continue;
    amplifier.link = ProductString(api, index, SI_RETURN_LINK_NAME);
    if (!amplifier.link.empty())
      found.push_back(std::move(amplifier));
  }
  return found;
}

std::vector<IdentifiedAmplifier> IdentifyAmplifiers(const BridgeApi& api, std::mutex& listingLock) {
  std::vector<IdentifiedAmplifier> identified;
  for (const ListedAmplifier& listed : ListAmplifiers(api, listingLock)) {
    DeviceAccess device(api);
    device.RestrictToLink(listed.link);
    device.ShareListingLock(&listingLock);
    device.SetOwnWaits(true);
    device.DiscoverDevice();
    IdentifiedAmplifier amplifier;
    amplifier.link = listed.link;
    if (!device.IsOpen()) {
      if (device.BusyLink().empty())
        continue;
      amplifier.mode = listed.mode;
      amplifier.held = true;
      identified.push_back(std::move(amplifier));
      continue;
    }
    amplifier.mode = device.State() == DeviceState::BootMode ? AmplifierMode::Bootloader
                                                             : AmplifierMode::Application;
    amplifier.identity = device.Identity();
    identified.push_back(std::move(amplifier));
  }
  return identified;
}

}  // namespace jx::update
