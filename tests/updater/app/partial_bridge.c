/* Exports SI_GetNumDevices alone, reporting no devices. */
#include "si_usbxp.h"

SI_API SI_STATUS SI_GetNumDevices(uint32_t* numDevices) {
  *numDevices = 0;
  return SI_SUCCESS;
}
