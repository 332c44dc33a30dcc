#include "controller_table.h"

#include <array>

namespace jx {

namespace {

// Indexed by the device code's low seven bits, less one.
constexpr std::array<ControllerRow, 6> kControllers{{
    {0x81, "C8051F320/1", 16, 29},
    {0x82, "C8051F326/7", 16, 29},
    {0x83, "C8051F34x", 32, 62},
    {0x84, "C8051F34x", 64, 124},
    {0x85, "C8051F38x", 32, 62},
    {0x86, "C8051F38x", 64, 124},
}};

}  // namespace

std::optional<ControllerRow> FindController(uint8_t deviceCode) {
  if (deviceCode < 0x81 || deviceCode > 0x86)
    return std::nullopt;
  return kControllers[(deviceCode & 0x7F) - 1];
}

std::span<const ControllerRow> AllControllers() {
  return kControllers;
}

}  // namespace jx
