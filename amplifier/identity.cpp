/*
 * Maps a "$QDI" item digit '1'..'7' to the Identity field holding its text, giving null for any
 * other character.
 */
#include "identity.h"

namespace jx::amplifier {

std::string* Identity::Item(char item) {
  switch (item) {
    case '1':
      return &banner;
    case '2':
      return &hardwareModel;
    case '3':
      return &hardwareRevision;
    case '4':
      return &modelName;
    case '5':
      return &firmwareVersion;
    case '6':
      return &firmwareDate;
    case '7':
      return &firmwareTime;
    default:
      return nullptr;
  }
}

const std::string* Identity::Item(char item) const {
  // Casting away const here writes nothing: the switch only takes a member's address, which is
  // returned as const.
  return const_cast<Identity*>(this)->Item(item);
}

}  // namespace jx::amplifier
