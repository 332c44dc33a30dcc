// The bridge calls of the updater, each made under the one bridge lock and released right
// after it; the lock is never held across two calls. The time-out query and setting go
// without the lock. A missing table entry fails with SI_SYSTEM_ERROR.
#pragma once

#include <cstdint>
#include <mutex>

#include "bridge_api.h"

namespace jx {

class LockedBridge {
 public:
  explicit LockedBridge(const BridgeApi& api) : m_api(api) {}
  LockedBridge(const LockedBridge&) = delete;
  LockedBridge& operator=(const LockedBridge&) = delete;

  SI_STATUS GetNumDevices(uint32_t* numDevices);
  SI_STATUS GetProductString(uint32_t deviceIndex, char* buffer, uint32_t bufferSize,
                             uint32_t option);
  SI_STATUS Open(uint32_t deviceIndex, SI_HANDLE* handle);
  SI_STATUS Close(SI_HANDLE handle);
  // Read and write time-outs of the whole process, in milliseconds; not locked.
  SI_STATUS SetTimeouts(uint32_t readTimeoutMs, uint32_t writeTimeoutMs);
  SI_STATUS GetTimeouts(uint32_t* readTimeoutMs, uint32_t* writeTimeoutMs);
  // Waits up to the read time-out for the first byte (synchronous reads only).
  SI_STATUS Read(SI_HANDLE handle, void* buffer, uint32_t size, uint32_t* bytesRead);
  // Waits up to the write time-out for the device to take the bytes.
  SI_STATUS Write(SI_HANDLE handle, const void* buffer, uint32_t size, uint32_t* bytesWritten);
  SI_STATUS FlushBuffers(SI_HANDLE handle, uint8_t flushTransmit, uint8_t flushReceive);
  // Never waits.
  SI_STATUS CheckRXQueue(SI_HANDLE handle, uint32_t* bytesInQueue, uint32_t* queueStatus);
  // SI_SYSTEM_ERROR from a library without the call.
  SI_STATUS GetNumDeniedDevices(uint32_t* numDevices);

 private:
  BridgeApi m_api;
  std::mutex m_bridgeLock;
};

}  // namespace jx
