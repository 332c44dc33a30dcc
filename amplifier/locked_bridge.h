// The bridge calls of the updater, each made under the one bridge lock and released right
// after it; the lock is never held across two calls. The time-out query and setting go
// without the lock. A missing table entry fails with SI_SYSTEM_ERROR.
//
// Each LockedBridge has its own lock: one per amplifier holder, so that holders of different
// amplifiers never wait on each other. With own waits on (SetOwnWaits), replies are awaited
// with ReadWithin's explicit time-out through a transfer record, so that a holder never needs
// to touch the process-wide time-outs that other threads rely on.
#pragma once

#include <cstdint>
#include <mutex>

#include "bridge_api.h"

namespace jx::amplifier {

class LockedBridge {
 public:
  explicit LockedBridge(const BridgeApi& api) : m_api(api) {}
  // Destroys the transfer record, if one was made (cancelling a read still pending).
  ~LockedBridge();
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

  // Own waits: replies are awaited by ReadWithin rather than by the process-wide read
  // time-out or by polling. Only takes effect when the table has the transfer-record calls.
  void SetOwnWaits(bool on) { m_ownWaits = on && m_api.HasTransfers(); }
  bool OwnWaits() const { return m_ownWaits; }
  // Reads up to `size` bytes, waiting up to `timeoutMs` for the first one (without a record:
  // a synchronous read under the process-wide time-out, which `timeoutMs` does not change).
  // SI_SUCCESS with *bytesRead > 0, SI_READ_TIMED_OUT with 0, or the failure. The lock is
  // not held while waiting.
  SI_STATUS ReadWithin(SI_HANDLE handle, void* buffer, uint32_t size, uint32_t* bytesRead,
                       uint32_t timeoutMs);

 private:
  BridgeApi m_api;
  std::mutex m_bridgeLock;
  bool m_ownWaits = false;
  SI_TRANSFER* m_transfer = nullptr;  // made on the first ReadWithin with own waits
};

}  // namespace jx::amplifier
