/*
 * Both checks compare the ids without regard to case and need the vendor id; the updaters' check
 * accepts only kProductId, while the other also accepts kConsoleOnlyProductId.
 */
#include "amplifier_ids.h"

#include "command_set.h"

namespace jx::amplifier {

bool IsAmplifierId(std::string_view vendorId, std::string_view productId) {
  return EqualsIgnoringCase(vendorId, kVendorId) &&
         (EqualsIgnoringCase(productId, kConsoleOnlyProductId) ||
          EqualsIgnoringCase(productId, kProductId));
}

bool IsUpdatableId(std::string_view vendorId, std::string_view productId) {
  return EqualsIgnoringCase(vendorId, kVendorId) && EqualsIgnoringCase(productId, kProductId);
}

}  // namespace jx::amplifier
