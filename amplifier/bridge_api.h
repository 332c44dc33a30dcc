// The USB bridge library's functions as a table of pointers: the amplifier layer's one way to
// the bridge. A program that links the library fills it from there (linked_bridge_api.h: the
// console, jx740-ctl, jx740-update, tests); the updater window loads the library at run time
// from its work folder and fills it from that copy, so that it never links the library.
#pragma once

#include "si_usbxp.h"

namespace jx::amplifier {

struct BridgeApi {
  SI_STATUS (*GetNumDevices)(uint32_t* numDevices) = nullptr;
  SI_STATUS(*GetProductString)
  (uint32_t deviceIndex, char* buffer, uint32_t bufferSize, uint32_t option) = nullptr;
  SI_STATUS (*Open)(uint32_t deviceIndex, SI_HANDLE* handle) = nullptr;
  SI_STATUS (*Close)(SI_HANDLE handle) = nullptr;
  SI_STATUS (*SetTimeouts)(uint32_t readTimeoutMs, uint32_t writeTimeoutMs) = nullptr;
  SI_STATUS (*GetTimeouts)(uint32_t* readTimeoutMs, uint32_t* writeTimeoutMs) = nullptr;
  SI_STATUS(*Read)
  (SI_HANDLE handle, void* buffer, uint32_t size, uint32_t* bytesRead,
   SI_TRANSFER* transfer) = nullptr;
  SI_STATUS(*Write)
  (SI_HANDLE handle, const void* buffer, uint32_t size, uint32_t* bytesWritten,
   SI_TRANSFER* transfer) = nullptr;
  SI_STATUS(*FlushBuffers)
  (SI_HANDLE handle, uint8_t flushTransmit, uint8_t flushReceive) = nullptr;
  SI_STATUS(*CheckRXQueue)
  (SI_HANDLE handle, uint32_t* bytesInQueue, uint32_t* queueStatus) = nullptr;

  // The device monitor, which tells the window about arrivals and removals.
  SI_MONITOR* (*OpenMonitor)() = nullptr;
  int (*MonitorDescriptor)(const SI_MONITOR* monitor) = nullptr;
  int (*ReadMonitorEvents)(SI_MONITOR* monitor, SI_DEVICE_EVENT* events, int maxEvents) = nullptr;
  void (*CloseMonitor)(SI_MONITOR* monitor) = nullptr;

  // Asynchronous read records, for waiting on one device with an explicit time-out instead of
  // the process-wide read time-out. Optional: the window's exchanges do without them.
  SI_TRANSFER* (*CreateTransfer)() = nullptr;
  void (*DestroyTransfer)(SI_TRANSFER* transfer) = nullptr;
  int (*WaitTransfer)(const SI_TRANSFER* transfer, int stopDescriptor,
                      uint32_t timeoutMs) = nullptr;
  SI_STATUS (*CancelTransfer)(SI_HANDLE handle, SI_TRANSFER* transfer) = nullptr;
  SI_STATUS(*GetTransferResult)
  (SI_HANDLE handle, SI_TRANSFER* transfer, uint32_t* bytesTransferred) = nullptr;
  // How many amplifiers the latest listing could not open for lack of permission; optional:
  // a library without it works as before, and no amplifier counts as refused.
  SI_STATUS (*GetNumDeniedDevices)(uint32_t* numDevices) = nullptr;
  // Whether an open handle still reaches a device of the latest listing; the console's link
  // needs it to tell its amplifier from one that came back under the same link name (without
  // it, a scan takes the connected amplifier for one that came back).
  SI_STATUS(*HandleReachesDevice)
  (SI_HANDLE handle, uint32_t deviceIndex, int32_t* reaches) = nullptr;

  // Whether every device call is filled (the monitor is not needed to update).
  bool IsComplete() const {
    return GetNumDevices && GetProductString && Open && Close && SetTimeouts && GetTimeouts &&
           Read && Write && FlushBuffers && CheckRXQueue;
  }
  // Whether the five transfer-record calls are filled.
  bool HasTransfers() const {
    return CreateTransfer && DestroyTransfer && WaitTransfer && CancelTransfer && GetTransferResult;
  }
  // Whether the four monitor calls are filled.
  bool HasMonitor() const {
    return OpenMonitor && MonitorDescriptor && ReadMonitorEvents && CloseMonitor;
  }
};

}  // namespace jx::amplifier
