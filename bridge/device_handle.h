// One open device: its transport, the unread output (at most 1 MiB, oldest dropped first), the
// pending asynchronous read, and an I/O thread that keeps taking the device's output so that
// neither the device nor the socket waits on a caller that does not read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "backend.h"
#include "byte_ring.h"
#include "si_usbxp.h"
#include "transfer_record.h"
#include "transport.h"

namespace jxbridge {

class DeviceHandle {
 public:
  static constexpr size_t kReceiveCapacity = size_t{1} << 20;

  // `origin`: the listing's record of the device it was opened on.
  DeviceHandle(uint64_t id, std::unique_ptr<Transport> transport, DeviceRecord origin = {});
  ~DeviceHandle();
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;

  // Starts the I/O thread. False when no thread could be made.
  bool Start();

  // The SI_Read, SI_Write, SI_FlushBuffers, SI_CheckRXQueue and SI_CancelTransfer of this
  // handle; time-outs in ms (SI_INFINITE_TIMEOUT: none).
  SI_STATUS Read(char* buffer, uint32_t size, uint32_t* bytesRead, TransferRecord* transfer,
                 uint32_t timeoutMs);
  SI_STATUS Write(const char* data, uint32_t size, uint32_t* bytesWritten, TransferRecord* transfer,
                  uint32_t timeoutMs);
  SI_STATUS Flush(bool receive);
  SI_STATUS CheckReceiveQueue(uint32_t* bytes, uint32_t* status);
  // A pending read of `transfer` first takes the output that has reached the transport (it
  // completes with it when there is some) and is cancelled only when still nothing came.
  SI_STATUS Cancel(TransferRecord* transfer);
  // Cancels a pending read of `transfer` without writing into its buffer, which its owner
  // may have freed already (a record destroyed with its read still pending).
  SI_STATUS Forget(TransferRecord* transfer);

  const DeviceRecord& Origin() const { return m_origin; }
  // Whether the device has gone (or the handle is closed): output that reached the handle
  // before is still read, but nothing new will come and every write fails.
  bool HasEnded();

  // Cancels a pending read, ends every wait on the handle and stops the I/O thread.
  void Close();

 private:
  void Run();
  // Moves the output that has arrived into the ring (or straight into a pending read).
  // Caller holds m_mutex. `limit` bounds the messages taken, so that a flooding device cannot
  // keep the lock.
  void DrainLocked(int limit);
  void FinishPendingLocked();
  // Finishes `transfer` as cancelled when it is the pending read. Caller holds m_mutex.
  void Abandon(TransferRecord* transfer);

  uint64_t m_id = 0;
  DeviceRecord m_origin;
  std::unique_ptr<Transport> m_transport;
  int m_wakeFd = -1;
  std::thread m_thread;

  std::mutex m_mutex;
  // Readable when the I/O thread took output (or saw the end) while readers were waiting.
  int m_readerWakeFd = -1;
  bool m_readerWakeSignalled = false;  // spares a reader the system call that resets it
  int m_waitingReaders = 0;
  uint64_t m_synchronousReads = 0;  // counts SI_Read calls without a record
  bool m_standingAside = false;     // the I/O thread does not watch the transport now
  ByteRing m_received{kReceiveCapacity};
  bool m_overrun = false;
  bool m_ended = false;   // the device has gone; what it sent before may still be unread
  bool m_closed = false;  // SI_Close was called
  TransferRecord* m_pending = nullptr;
  std::unique_ptr<char[]> m_scratch;  // one message, under m_mutex
};

}  // namespace jxbridge
