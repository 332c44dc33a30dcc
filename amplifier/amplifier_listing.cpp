/*
 * Reads a serial-number mark as a mode, chooses the id check for the products being listed, and
 * lists through the template only when the bridge table has its listing calls.
 */
#include "amplifier_listing.h"

#include "amplifier_ids.h"
#include "command_set.h"

namespace jx::amplifier {

ModeMark MarkOf(std::string_view serial) {
  if (IsApplicationModeMark(serial))
    return ModeMark::Application;
  if (IsBootloaderModeMark(serial))
    return ModeMark::Bootloader;
  return ModeMark::Other;
}

bool IsListedProduct(std::string_view vendorId, std::string_view productId, Products products) {
  return products == Products::Updatable ? IsUpdatableId(vendorId, productId)
                                         : IsAmplifierId(vendorId, productId);
}

std::vector<AttachedAmplifier> ListAttached(const BridgeApi& bridge, Products products,
                                            std::mutex* listingLock) {
  if (!bridge.GetNumDevices || !bridge.GetProductString)
    return {};
  // The explicit template argument selects the template; without it, this overload would be chosen
  // again and would call itself.
  return ListAttached<const BridgeApi>(bridge, products, listingLock);
}

}  // namespace jx::amplifier
