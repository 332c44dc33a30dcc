// The bridge table filled from the library linked into the program: the console, jx740-ctl,
// jx740-update, tests and benchmarks. A header alone, so that the amplifier layer itself never
// links the library: the updater window loads it at run time instead. Whoever includes it links
// SiUSBXp.
#pragma once

#include "bridge_api.h"

namespace jx::amplifier {

inline BridgeApi LinkedBridgeApi() {
  BridgeApi api;
  api.GetNumDevices = &SI_GetNumDevices;
  api.GetProductString = &SI_GetProductString;
  api.Open = &SI_Open;
  api.Close = &SI_Close;
  api.SetTimeouts = &SI_SetTimeouts;
  api.GetTimeouts = &SI_GetTimeouts;
  api.Read = &SI_Read;
  api.Write = &SI_Write;
  api.FlushBuffers = &SI_FlushBuffers;
  api.CheckRXQueue = &SI_CheckRXQueue;
  api.CreateTransfer = &SI_CreateTransfer;
  api.DestroyTransfer = &SI_DestroyTransfer;
  api.WaitTransfer = &SI_WaitTransfer;
  api.CancelTransfer = &SI_CancelTransfer;
  api.GetTransferResult = &SI_GetTransferResult;
  api.OpenMonitor = &SI_OpenMonitor;
  api.MonitorDescriptor = &SI_MonitorDescriptor;
  api.ReadMonitorEvents = &SI_ReadMonitorEvents;
  api.CloseMonitor = &SI_CloseMonitor;
  api.GetNumDeniedDevices = &SI_GetNumDeniedDevices;
  api.HandleReachesDevice = &SI_HandleReachesDevice;
  return api;
}

}  // namespace jx::amplifier
