// The controllers the bootloader protocol supports, selected by the device code that the
// information request reports.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace jx {

struct ControllerRow {
  uint8_t deviceCode = 0;
  std::string_view controller;
  unsigned flashKilobytes = 0;
  // Page holding the validation signature; also one past the last page programmed.
  uint8_t signaturePage = 0;
};

// The row for `deviceCode`; nothing for codes outside 0x81 to 0x86.
std::optional<ControllerRow> FindController(uint8_t deviceCode);

// Every row, by device code.
std::span<const ControllerRow> AllControllers();

}  // namespace jx
