// The state of one asynchronous transfer, with an eventfd that polls readable once the
// transfer has completed (manual reset: it stays so until the record is used again).
#pragma once

#include <cstdint>
#include <mutex>

#include "si_usbxp.h"

namespace jxbridge {

class TransferRecord {
 public:
  enum class State { Idle, Pending, Completed, Cancelled, Failed };

  TransferRecord();
  ~TransferRecord();
  TransferRecord(const TransferRecord&) = delete;
  TransferRecord& operator=(const TransferRecord&) = delete;

  bool IsValid() const { return m_eventFd >= 0; }
  int Descriptor() const { return m_eventFd; }

  // Takes the record for a transfer on handle `handleId` into `buffer`: clears the previous
  // result and the descriptor. False when the record already serves a pending transfer.
  bool Begin(uint64_t handleId, char* buffer, uint32_t size);

  // Ends the transfer and makes the descriptor readable.
  void Finish(State state, uint32_t bytes);

  char* Buffer() const { return m_buffer; }
  uint32_t Size() const { return m_size; }

  // The outcome as a status: SI_SUCCESS (with *bytes), SI_IO_PENDING, SI_TRANSFER_CANCELLED,
  // SI_READ_ERROR or SI_WRITE_ERROR; SI_INVALID_PARAMETER for a record never used.
  SI_STATUS Result(uint32_t* bytes) const;

  // The handle of the pending transfer, 0 when none is pending.
  uint64_t PendingHandle() const;

  // 0 completed, 1 stop descriptor readable, 2 time-out, -1 the wait failed.
  int Wait(int stopDescriptor, uint32_t timeoutMs) const;

  // What a failure of this record's transfer reports (a read or a write).
  void SetFailureStatus(SI_STATUS status);

 private:
  mutable std::mutex m_mutex;
  int m_eventFd = -1;
  State m_state = State::Idle;
  uint32_t m_bytes = 0;
  uint64_t m_handle = 0;
  char* m_buffer = nullptr;  // the caller's; touched only by the handle, under its lock
  uint32_t m_size = 0;
  SI_STATUS m_failure = SI_READ_ERROR;
};

}  // namespace jxbridge
