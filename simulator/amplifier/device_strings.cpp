/*
 * Rejects an empty or over-long name, and then any character outside the allowed set.
 */
#include "device_strings.h"

namespace jxsim {

bool IsValidDeviceName(std::string_view name) {
  if (name.empty() || name.size() > 64) {
    return false;
  }
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

}  // namespace jxsim
