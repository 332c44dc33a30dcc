// The exported C functions: argument checks, then the work goes to the Bridge, the handle,
// the transfer record or the monitor.
#include "si_usbxp.h"

#include <new>

#include "bridge.h"
#include "bridge_diagnostics.h"
#include "device_monitor.h"
#include "transfer_record.h"

using jxbridge::Bridge;

// Deriving the opaque C types from the C++ classes lets the exported functions use a C pointer as
// the object itself, with no cast or lookup table.
struct SI_TRANSFER final : jxbridge::TransferRecord {};
struct SI_MONITOR final : jxbridge::DeviceMonitor {};

extern "C" {

// Each entry point goes to the one process-wide Bridge from Instance, so indices and handles are
// shared by all callers.
SI_STATUS SI_GetNumDevices(uint32_t* numDevices) {
  return Bridge::Instance().GetNumDevices(numDevices);
}

SI_STATUS SI_GetProductString(uint32_t deviceIndex, char* buffer, uint32_t bufferSize,
                              uint32_t option) {
  return Bridge::Instance().GetProductString(deviceIndex, buffer, bufferSize, option);
}

void SI_SetDiagnosticSink(SI_DIAGNOSTIC_ENABLED enabled, SI_DIAGNOSTIC_WRITE write) {
  jxbridge::SetDiagnosticSink(enabled, write);
}

SI_STATUS SI_GetNumDeniedDevices(uint32_t* numDevices) {
  return Bridge::Instance().GetNumDeniedDevices(numDevices);
}

SI_STATUS SI_Open(uint32_t deviceIndex, SI_HANDLE* handle) {
  return Bridge::Instance().Open(deviceIndex, handle);
}

SI_STATUS SI_HandleReachesDevice(SI_HANDLE handle, uint32_t deviceIndex, int32_t* reaches) {
  return Bridge::Instance().HandleReachesDevice(handle, deviceIndex, reaches);
}

SI_STATUS SI_Close(SI_HANDLE handle) {
  return Bridge::Instance().Close(handle);
}

// The values are stored as given with no check, so this always reports success.
SI_STATUS SI_SetTimeouts(uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
  Bridge::Instance().SetTimeouts(readTimeoutMs, writeTimeoutMs);
  return SI_SUCCESS;
}

SI_STATUS SI_GetTimeouts(uint32_t* readTimeoutMs, uint32_t* writeTimeoutMs) {
  if (readTimeoutMs == nullptr || writeTimeoutMs == nullptr) {
    return SI_INVALID_PARAMETER;
  }
  *readTimeoutMs = Bridge::Instance().ReadTimeout();
  *writeTimeoutMs = Bridge::Instance().WriteTimeout();
  return SI_SUCCESS;
}

SI_STATUS SI_Read(SI_HANDLE handle, void* buffer, uint32_t size, uint32_t* bytesRead,
                  SI_TRANSFER* transfer) {
  // The handle is checked before the other arguments, so an unknown handle gives SI_INVALID_HANDLE
  // even when the buffer is null.
  const auto device = Bridge::Instance().Find(handle);
  if (!device) {
    return SI_INVALID_HANDLE;
  }
  // A zero size counts as a bad parameter here. The upper read limit is left to the device's Read.
  if (buffer == nullptr || size == 0 || bytesRead == nullptr) {
    return SI_INVALID_PARAMETER;
  }
  return device->Read(static_cast<char*>(buffer), size, bytesRead, transfer,
                      Bridge::Instance().ReadTimeout());
}

SI_STATUS SI_Write(SI_HANDLE handle, const void* buffer, uint32_t size, uint32_t* bytesWritten,
                   SI_TRANSFER* transfer) {
  const auto device = Bridge::Instance().Find(handle);
  if (!device) {
    return SI_INVALID_HANDLE;
  }
  if (buffer == nullptr || bytesWritten == nullptr) {
    return SI_INVALID_PARAMETER;
  }
  // A zero-byte write is a length error. For example, 4097 bytes fails when SI_MAX_WRITE_SIZE is
  // 4096.
  if (size == 0 || size > SI_MAX_WRITE_SIZE) {
    return SI_INVALID_REQUEST_LENGTH;
  }
  return device->Write(static_cast<const char*>(buffer), size, bytesWritten, transfer,
                       Bridge::Instance().WriteTimeout());
}

// flushTransmit is ignored; only the receive flag reaches the device.
SI_STATUS SI_FlushBuffers(SI_HANDLE handle, uint8_t /*flushTransmit*/, uint8_t flushReceive) {
  const auto device = Bridge::Instance().Find(handle);
  if (!device) {
    return SI_INVALID_HANDLE;
  }
  return device->Flush(flushReceive != 0);
}

SI_STATUS SI_CheckRXQueue(SI_HANDLE handle, uint32_t* bytesInQueue, uint32_t* queueStatus) {
  const auto device = Bridge::Instance().Find(handle);
  if (!device) {
    return SI_INVALID_HANDLE;
  }
  if (bytesInQueue == nullptr || queueStatus == nullptr) {
    return SI_INVALID_PARAMETER;
  }
  return device->CheckReceiveQueue(bytesInQueue, queueStatus);
}

SI_TRANSFER* SI_CreateTransfer(void) {
  auto* transfer = new (std::nothrow) SI_TRANSFER;
  // A record that could not set itself up is freed at once, so callers get either a usable record
  // or null.
  if (transfer != nullptr && !transfer->IsValid()) {
    delete transfer;
    return nullptr;
  }
  return transfer;
}

void SI_DestroyTransfer(SI_TRANSFER* transfer) {
  if (transfer == nullptr) {
    return;
  }
  // A read still pending would write into freed memory later: it is cancelled first, also
  // on a handle that another thread is closing. A handle the bridge no longer knows has
  // finished its close, and with it every read it had.
  if (const uint64_t id = transfer->PendingHandle(); id != 0) {
    if (const auto device = Bridge::Instance().FindForTransfer(id)) {
      // Forget runs before delete, so no completion can reach the record after it is freed.
      device->Forget(transfer);
    }
  }
  delete transfer;
}

int SI_TransferDescriptor(const SI_TRANSFER* transfer) {
  return transfer == nullptr ? -1 : transfer->Descriptor();
}

int SI_WaitTransfer(const SI_TRANSFER* transfer, int stopDescriptor, uint32_t timeoutMs) {
  return transfer == nullptr ? -1 : transfer->Wait(stopDescriptor, timeoutMs);
}

SI_STATUS SI_CancelTransfer(SI_HANDLE handle, SI_TRANSFER* transfer) {
  if (transfer == nullptr) {
    return SI_INVALID_PARAMETER;
  }
  // A handle being closed by another thread still takes the cancel; one closed completely
  // already cancelled what it had outstanding.
  const auto device = Bridge::Instance().FindForTransfer(handle);
  if (!device) {
    // With no handle found, a record with nothing pending counts as already cancelled. One still
    // bound to a handle reports the handle as invalid.
    return transfer->PendingHandle() == 0 ? SI_SUCCESS : SI_INVALID_HANDLE;
  }
  return device->Cancel(transfer);
}

// The handle is not used. The result comes from the record alone, which is why a handle closed
// since still works.
SI_STATUS SI_GetTransferResult(SI_HANDLE /*handle*/, SI_TRANSFER* transfer,
                               uint32_t* bytesTransferred) {
  if (transfer == nullptr || bytesTransferred == nullptr) {
    return SI_INVALID_PARAMETER;
  }
  return transfer->Result(bytesTransferred);
}

SI_MONITOR* SI_OpenMonitor(void) {
  // The default constructor follows USB through libudev. A monitor whose Start fails is freed and
  // never returned.
  auto* monitor = new (std::nothrow) SI_MONITOR;
  if (monitor != nullptr && !monitor->Start()) {
    delete monitor;
    return nullptr;
  }
  return monitor;
}

int SI_MonitorDescriptor(const SI_MONITOR* monitor) {
  return monitor == nullptr ? -1 : monitor->Descriptor();
}

int SI_ReadMonitorEvents(SI_MONITOR* monitor, SI_DEVICE_EVENT* events, int maxEvents) {
  // Bad arguments give zero events rather than an error code, matching the count-returning
  // signature.
  if (monitor == nullptr || events == nullptr || maxEvents <= 0) {
    return 0;
  }
  return monitor->Read(events, maxEvents);
}

void SI_CloseMonitor(SI_MONITOR* monitor) {
  // Deleting null does nothing. The destructor stops the watching thread before the memory goes.
  delete monitor;
}

}  // extern "C"
