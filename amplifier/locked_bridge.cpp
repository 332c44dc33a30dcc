/*
 * Implements LockedBridge by passing each call to the bridge table under m_bridgeLock through
 * CallLocked; only the two time-out calls skip the lock. ReadWithin with own waits starts a read
 * on a transfer record under the lock and waits with the lock released. It then takes the lock
 * again to cancel a late read and collect its result. The record is made on first use, reused by
 * later reads and destroyed with the bridge.
 */
#include "locked_bridge.h"

namespace jx::amplifier {

namespace {

// The entry is checked before the lock is taken, so a missing call fails without ever waiting on
// the lock.
template <typename Function, typename... Args>
SI_STATUS CallLocked(std::mutex& lock, Function function, Args... args) {
  if (!function)
    return SI_SYSTEM_ERROR;
  std::lock_guard<std::mutex> guard(lock);
  return function(args...);
}

}  // namespace

LockedBridge::~LockedBridge() {
  if (m_transfer)
    m_api.DestroyTransfer(m_transfer);
}

SI_STATUS LockedBridge::ReadWithin(SI_HANDLE handle, void* buffer, uint32_t size,
                                   uint32_t* bytesRead, uint32_t timeoutMs) {
  *bytesRead = 0;
  // Without own waits, timeoutMs plays no part: the synchronous read waits for as long as the
  // process-wide read time-out allows.
  if (!m_ownWaits)
    return Read(handle, buffer, size, bytesRead);
  SI_STATUS status = SI_SUCCESS;
  {
    std::lock_guard<std::mutex> guard(m_bridgeLock);
    // Made under the lock, once per bridge; any later ReadWithin reuses the same record.
    if (!m_transfer)
      m_transfer = m_api.CreateTransfer();
    if (!m_transfer)
      return SI_SYSTEM_ERROR;
    status = m_api.Read(handle, buffer, size, bytesRead, m_transfer);
  }
  // A read that ends at once with zero bytes counts as a time-out, so success always comes with
  // data.
  if (status != SI_IO_PENDING)
    return status == SI_SUCCESS && *bytesRead == 0 ? SI_READ_TIMED_OUT : status;

  // The wait runs without the lock, so other calls on this bridge can go on meanwhile; any nonzero
  // result leads to a cancel.
  const int waited = m_api.WaitTransfer(m_transfer, -1, timeoutMs);
  std::lock_guard<std::mutex> guard(m_bridgeLock);
  if (waited != 0)
    m_api.CancelTransfer(handle, m_transfer);
  // Bytes that arrived between the time-out and the cancel are collected, not lost.
  uint32_t got = 0;
  status = m_api.GetTransferResult(handle, m_transfer, &got);
  if (status == SI_SUCCESS) {
    *bytesRead = got;
    return got > 0 ? SI_SUCCESS : SI_READ_TIMED_OUT;
  }
  // For example, after a 100 ms time-out the cancel gives 0 bytes, which is reported as
  // SI_READ_TIMED_OUT; if 3 bytes came in first, the result is SI_SUCCESS with 3.
  return status == SI_TRANSFER_CANCELLED ? SI_READ_TIMED_OUT : status;
}

SI_STATUS LockedBridge::GetNumDevices(uint32_t* numDevices) {
  return CallLocked(m_bridgeLock, m_api.GetNumDevices, numDevices);
}

SI_STATUS LockedBridge::GetProductString(uint32_t deviceIndex, char* buffer, uint32_t bufferSize,
                                         uint32_t option) {
  return CallLocked(m_bridgeLock, m_api.GetProductString, deviceIndex, buffer, bufferSize, option);
}

SI_STATUS LockedBridge::Open(uint32_t deviceIndex, SI_HANDLE* handle) {
  return CallLocked(m_bridgeLock, m_api.Open, deviceIndex, handle);
}

SI_STATUS LockedBridge::Close(SI_HANDLE handle) {
  return CallLocked(m_bridgeLock, m_api.Close, handle);
}

SI_STATUS LockedBridge::SetTimeouts(uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
  // The time-outs are process-wide and are set without the lock, so this call never waits on a
  // read or write in progress.
  if (!m_api.SetTimeouts)
    return SI_SYSTEM_ERROR;
  return m_api.SetTimeouts(readTimeoutMs, writeTimeoutMs);
}

SI_STATUS LockedBridge::GetTimeouts(uint32_t* readTimeoutMs, uint32_t* writeTimeoutMs) {
  if (!m_api.GetTimeouts)
    return SI_SYSTEM_ERROR;
  return m_api.GetTimeouts(readTimeoutMs, writeTimeoutMs);
}

SI_STATUS LockedBridge::Read(SI_HANDLE handle, void* buffer, uint32_t size, uint32_t* bytesRead) {
  return CallLocked(m_bridgeLock, m_api.Read, handle, buffer, size, bytesRead,
                    static_cast<SI_TRANSFER*>(nullptr));
}

SI_STATUS LockedBridge::Write(SI_HANDLE handle, const void* buffer, uint32_t size,
                              uint32_t* bytesWritten) {
  return CallLocked(m_bridgeLock, m_api.Write, handle, buffer, size, bytesWritten,
                    static_cast<SI_TRANSFER*>(nullptr));
}

SI_STATUS LockedBridge::FlushBuffers(SI_HANDLE handle, uint8_t flushTransmit,
                                     uint8_t flushReceive) {
  return CallLocked(m_bridgeLock, m_api.FlushBuffers, handle, flushTransmit, flushReceive);
}

SI_STATUS LockedBridge::CheckRXQueue(SI_HANDLE handle, uint32_t* bytesInQueue,
                                     uint32_t* queueStatus) {
  return CallLocked(m_bridgeLock, m_api.CheckRXQueue, handle, bytesInQueue, queueStatus);
}

SI_STATUS LockedBridge::GetNumDeniedDevices(uint32_t* numDevices) {
  return CallLocked(m_bridgeLock, m_api.GetNumDeniedDevices, numDevices);
}

}  // namespace jx::amplifier
