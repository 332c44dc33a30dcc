// What the bootloader last reported about itself; all zero until the first information
// request, kept as it was when a request fails.
#pragma once

#include <cstdint>

namespace jx {

struct BootloaderInfo {
  uint16_t signature = 0;     // validation signature in the device's flash (reply bytes 6, 7)
  uint8_t deviceCode = 0;     // controller code (reply byte 8)
  uint8_t signaturePage = 0;  // from the controller table; 0 until identified
};

}  // namespace jx
