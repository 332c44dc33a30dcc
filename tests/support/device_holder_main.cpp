// Another program that holds one bus device open, for the tests of what such a hold does to
// this one: opens the device of the link name given as its argument on the bus of the
// environment, writes SI_Open's status as one line ("0": it holds the device), keeps the
// device open until its standard input ends, then closes it and ends.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "si_usbxp.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jx_device_holder LINK\n");
    return 2;
  }
  SI_STATUS status = SI_DEVICE_NOT_FOUND;
  SI_HANDLE handle = nullptr;
  uint32_t count = 0;
  if (SI_GetNumDevices(&count) == SI_SUCCESS) {
    for (uint32_t index = 0; index < count; ++index) {
      char link[SI_MAX_DEVICE_STRLEN] = {};
      if (SI_GetProductString(index, link, sizeof link, SI_RETURN_LINK_NAME) == SI_SUCCESS &&
          std::strcmp(link, argv[1]) == 0) {
        status = SI_Open(index, &handle);
        break;
      }
    }
  }
  std::printf("%d\n", static_cast<int>(status));
  std::fflush(stdout);
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  if (handle != nullptr) {
    SI_Close(handle);
  }
  return 0;
}
