// jx740-firmware-gen OUTPUT: writes the updater's built-in firmware image (JX740.hex).
#include <cstdio>
#include <fstream>
#include <iostream>

#include "built_in_firmware.h"

int main(int argc, char** argv) {
  // Exit status is 2 for wrong usage, 1 for a failed write and 0 on success.
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT.hex\n";
    return 2;
  }
  const std::string hex = jx::firmware_gen::BuiltInFirmwareHex();
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(hex.data(), static_cast<std::streamsize>(hex.size()));
  file.close();
  // Checked after close, so a failed open, write or final flush all end in status 1.
  if (!file) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
