// The bridge table filled from the library linked into the program (tests, benchmarks).
// Kept out of the device library itself, so that the updater, which loads the library
// at run time, does not link it.
#pragma once

#include "bridge_api.h"

namespace jx {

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
  return api;
}

}  // namespace jx
