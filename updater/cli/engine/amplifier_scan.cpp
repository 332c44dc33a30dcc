/*
 * Lists the updatable amplifiers on the bridge under the shared listing lock, then identifies each
 * one. ListAmplifiers keeps only devices marked bootloader or application. IdentifyAmplifiers
 * opens each listed link through its own DeviceAccess and takes the mode and identity from the
 * open device.
 */
#include "amplifier_scan.h"

#include <algorithm>
#include <string_view>

#include "device_access.h"

namespace jx::update {

using amplifier::AttachedAmplifier;
using amplifier::BridgeApi;
using amplifier::DeviceAccess;
using amplifier::DeviceState;
using amplifier::ListAttached;
using amplifier::ModeMark;
using amplifier::Products;

const char* ModeName(AmplifierMode mode) {
  return mode == AmplifierMode::Bootloader ? "bootloader" : "application";
}

std::vector<ListedAmplifier> ListAmplifiers(const BridgeApi& api, std::mutex& listingLock) {
  std::vector<ListedAmplifier> found;
  for (const AttachedAmplifier& attached : ListAttached(api, Products::Updatable, &listingLock)) {
    // Devices whose mode mark is neither bootloader nor application are skipped, not reported.
    if (attached.mode == ModeMark::Other)
      continue;
    found.push_back({attached.link, attached.mode == ModeMark::Bootloader
                                        ? AmplifierMode::Bootloader
                                        : AmplifierMode::Application});
  }
  return found;
}

std::vector<IdentifiedAmplifier> IdentifyAmplifiers(const BridgeApi& api, std::mutex& listingLock) {
  std::vector<IdentifiedAmplifier> identified;
  for (const ListedAmplifier& listed : ListAmplifiers(api, listingLock)) {
    // Each amplifier gets a fresh handle, restricted to its link and sharing the listing lock, so
    // discovery cannot open another amplifier.
    DeviceAccess device(api);
    device.RestrictToLink(listed.link);
    device.ShareListingLock(&listingLock);
    device.SetOwnWaits(true);
    device.DiscoverDevice();
    IdentifiedAmplifier amplifier;
    amplifier.link = listed.link;
    if (!device.IsOpen()) {
      // The device is not open and no link is busy, so it left between the listing and the
      // discovery: it is dropped.
      if (device.BusyLink().empty())
        continue;
      // A held amplifier cannot be asked, so its mode comes from the listing and its identity
      // stays empty.
      amplifier.mode = listed.mode;
      amplifier.held = true;
      identified.push_back(std::move(amplifier));
      continue;
    }
    // The mode comes from the opened device's state rather than the listing's mark.
    amplifier.mode = device.State() == DeviceState::BootMode ? AmplifierMode::Bootloader
                                                             : AmplifierMode::Application;
    amplifier.identity = device.Identity();
    identified.push_back(std::move(amplifier));
  }
  return identified;
}

}  // namespace jx::update
