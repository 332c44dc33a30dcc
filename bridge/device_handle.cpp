#include "device_handle.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

namespace jxbridge {

namespace {

using Clock = std::chrono::steady_clock;

// One device message at most; a longer one is cut to this and reported as an overrun.
constexpr size_t kScratchSize = 65536;
// Messages taken per lock hold by the I/O thread, and at most by a caller's call: more than a
// socket holds, and still a bound for a device that floods.
constexpr int kDrainBatch = 64;
constexpr int kDrainAll = 4096;
// How long the I/O thread leaves the output to synchronous readers before it looks whether
// they are still reading. Output meanwhile waits in the socket and the server (bounded there).
constexpr int kStandAsideMs = 10;

Clock::time_point DeadlineAfter(uint32_t timeoutMs) {
  return timeoutMs == SI_INFINITE_TIMEOUT ? Clock::time_point::max()
                                          : Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Milliseconds left for poll: -1 without limit, 0 once passed, rounded up otherwise.
int PollTimeout(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) {
    return -1;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

void Signal(int eventFd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

}  // namespace

DeviceHandle::DeviceHandle(uint64_t id, std::unique_ptr<Transport> transport, DeviceRecord origin)
    : m_id(id),
      m_origin(std::move(origin)),
      m_transport(std::move(transport)),
      m_scratch(std::make_unique_for_overwrite<char[]>(kScratchSize)) {}

DeviceHandle::~DeviceHandle() {
  Close();
  for (const int fd : {m_wakeFd, m_readerWakeFd}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

bool DeviceHandle::Start() {
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m_readerWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0 || m_readerWakeFd < 0) {
    return false;
  }
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void DeviceHandle::Run() {
  uint64_t readsSeen = 0;
  for (;;) {
    // While callers keep reading synchronously they take the output themselves, and a second
    // thread woken by every reply only competes with them: the I/O thread then stands aside,
    // looking again now and then. A pending asynchronous read always has it watch.
    bool watch = true;
    {
      std::lock_guard lock(m_mutex);
      watch = m_pending != nullptr || m_synchronousReads == readsSeen;
      readsSeen = m_synchronousReads;
      m_standingAside = !watch;
    }
    pollfd entries[2] = {{watch ? m_transport->Descriptor() : -1, POLLIN | POLLRDHUP, 0},
                         {m_wakeFd, POLLIN, 0}};
    const int ready = ::poll(entries, 2, watch ? -1 : kStandAsideMs);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if ((entries[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
    }
    std::lock_guard lock(m_mutex);
    if (m_closed) {
      return;
    }
    DrainLocked(kDrainBatch);
    if (m_waitingReaders > 0 && (m_received.Size() > 0 || m_ended)) {
      Signal(m_readerWakeFd);
      m_readerWakeSignalled = true;
    }
    if (m_ended) {
      return;
    }
  }
  // poll itself failed: the handle can no longer follow its device.
  std::lock_guard lock(m_mutex);
  m_ended = true;
  FinishPendingLocked();
  Signal(m_readerWakeFd);
  m_readerWakeSignalled = true;
}

void DeviceHandle::DrainLocked(int limit) {
  for (int taken = 0; !m_ended && taken < limit; ++taken) {
    size_t count = 0;
    const Transport::ReadResult result =
        m_transport->ReadSome(m_scratch.get(), kScratchSize, &count);
    if (result == Transport::ReadResult::Empty) {
      break;
    }
    if (result == Transport::ReadResult::Ended) {
      m_ended = true;
      break;
    }
    if (result == Transport::ReadResult::Cut) {
      m_overrun = true;  // the message's rest is lost, as output beyond the ring is
    }
    const char* data = m_scratch.get();
    if (m_pending != nullptr && m_received.Size() == 0) {
      const size_t direct = std::min<size_t>(count, m_pending->Size());
      std::memcpy(m_pending->Buffer(), data, direct);
      m_pending->Finish(TransferRecord::State::Completed, static_cast<uint32_t>(direct));
      m_pending = nullptr;
      data += direct;
      count -= direct;
    }
    if (m_received.Push(data, count) != 0) {
      m_overrun = true;
    }
  }
  FinishPendingLocked();
}

void DeviceHandle::FinishPendingLocked() {
  if (m_pending == nullptr) {
    return;
  }
  if (m_received.Size() > 0) {
    const size_t count = m_received.Pop(m_pending->Buffer(), m_pending->Size());
    m_pending->Finish(TransferRecord::State::Completed, static_cast<uint32_t>(count));
    m_pending = nullptr;
  } else if (m_ended) {
    m_pending->Finish(TransferRecord::State::Failed, 0);
    m_pending = nullptr;
  }
}

SI_STATUS DeviceHandle::Read(char* buffer, uint32_t size, uint32_t* bytesRead,
                             TransferRecord* transfer, uint32_t timeoutMs) {
  size = std::min<uint32_t>(size, SI_MAX_READ_SIZE);
  std::unique_lock lock(m_mutex);
  if (transfer != nullptr) {
    if (m_pending != nullptr) {
      return SI_TRANSFER_BUSY;
    }
    if (!transfer->Begin(m_id, buffer, size)) {
      return SI_TRANSFER_BUSY;
    }
    if (!m_closed) {
      DrainLocked(kDrainAll);
    }
    if (m_received.Size() > 0) {
      const size_t count = m_received.Pop(buffer, size);
      transfer->Finish(TransferRecord::State::Completed, static_cast<uint32_t>(count));
      *bytesRead = static_cast<uint32_t>(count);
      return SI_SUCCESS;
    }
    if (m_ended || m_closed) {
      transfer->Finish(TransferRecord::State::Failed, 0);
      return SI_READ_ERROR;
    }
    m_pending = transfer;
    if (m_standingAside) {
      Signal(m_wakeFd);
    }
    return SI_IO_PENDING;
  }

  *bytesRead = 0;
  ++m_synchronousReads;
  const auto deadline = DeadlineAfter(timeoutMs);
  bool waited = false;
  for (;;) {
    if (waited) {
      --m_waitingReaders;
      waited = false;
    }
    if (m_closed) {
      return SI_READ_ERROR;
    }
    DrainLocked(kDrainAll);
    if (m_received.Size() > 0 && m_pending == nullptr) {
      *bytesRead = static_cast<uint32_t>(m_received.Pop(buffer, size));
      return SI_SUCCESS;
    }
    if (m_ended) {
      return SI_READ_ERROR;
    }
    const int timeout = PollTimeout(deadline);
    if (timeout == 0) {
      return SI_READ_TIMED_OUT;
    }
    // The reader waits on the socket itself, so that a reply wakes it directly rather than
    // through the I/O thread; the I/O thread's signal covers output it took in between.
    if (m_waitingReaders == 0 && m_readerWakeSignalled) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(m_readerWakeFd, &count, sizeof count);
      m_readerWakeSignalled = false;
    }
    ++m_waitingReaders;
    waited = true;
    lock.unlock();
    pollfd entries[2] = {{m_transport->Descriptor(), POLLIN | POLLRDHUP, 0},
                         {m_readerWakeFd, POLLIN, 0}};
    ::poll(entries, 2, timeout);
    lock.lock();
  }
}

SI_STATUS DeviceHandle::Write(const char* data, uint32_t size, uint32_t* bytesWritten,
                              TransferRecord* transfer, uint32_t timeoutMs) {
  *bytesWritten = 0;
  if (transfer != nullptr && !transfer->Begin(m_id, nullptr, 0)) {
    return SI_TRANSFER_BUSY;
  }
  SI_STATUS status = SI_SUCCESS;
  {
    std::lock_guard lock(m_mutex);
    if (m_ended || m_closed) {
      status = SI_WRITE_ERROR;
    }
  }
  if (status == SI_SUCCESS) {
    switch (m_transport->Write(data, size, DeadlineAfter(timeoutMs))) {
      case Transport::WriteResult::Done:
        *bytesWritten = size;
        break;
      case Transport::WriteResult::TimedOut:
        status = SI_WRITE_TIMED_OUT;
        break;
      case Transport::WriteResult::Failed:
        status = SI_WRITE_ERROR;
        break;
    }
  }
  if (transfer != nullptr) {
    transfer->SetFailureStatus(status);
    transfer->Finish(
        status == SI_SUCCESS ? TransferRecord::State::Completed : TransferRecord::State::Failed,
        *bytesWritten);
  }
  return status;
}

SI_STATUS DeviceHandle::Flush(bool receive) {
  if (receive) {
    // May wait for the device (a USB control request): not under the lock the I/O thread needs.
    m_transport->Flush();
  }
  std::lock_guard lock(m_mutex);
  if (receive && !m_closed) {
    // Output still in the socket has arrived as well; it goes too.
    DrainLocked(kDrainAll);
    m_received.Clear();
    m_overrun = false;
  }
  return m_ended || m_closed ? SI_READ_ERROR : SI_SUCCESS;
}

bool DeviceHandle::HasEnded() {
  std::lock_guard lock(m_mutex);
  if (!m_closed) {
    // The I/O thread may stand aside or not have looked yet: the end is seen by taking what
    // has arrived, which the handle keeps for its reads.
    DrainLocked(kDrainAll);
  }
  return m_ended || m_closed;
}

SI_STATUS DeviceHandle::CheckReceiveQueue(uint32_t* bytes, uint32_t* status) {
  std::lock_guard lock(m_mutex);
  if (!m_closed) {
    DrainLocked(kDrainAll);
  }
  if (m_closed || (m_ended && m_received.Size() == 0)) {
    *bytes = 0;
    *status = SI_RX_NO_OVERRUN;
    return SI_READ_ERROR;
  }
  *bytes = static_cast<uint32_t>(m_received.Size());
  if (m_overrun) {
    *status = SI_RX_OVERRUN;
    m_overrun = false;
  } else {
    *status = m_received.Size() > 0 ? SI_RX_READY : SI_RX_NO_OVERRUN;
  }
  return SI_SUCCESS;
}

SI_STATUS DeviceHandle::Cancel(TransferRecord* transfer) {
  std::lock_guard lock(m_mutex);
  if (m_pending == transfer && !m_closed) {
    // Output that reached the transport before the cancel belongs to this read, also when the
    // I/O thread has not taken it in yet: a caller whose wait ran out just as the reply came
    // (a busy machine delays the I/O thread) gets it now instead of finding it, later, as the
    // answer to its next request.
    DrainLocked(kDrainAll);
  }
  Abandon(transfer);
  return SI_SUCCESS;
}

void DeviceHandle::Abandon(TransferRecord* transfer) {
  if (m_pending == transfer) {
    m_pending = nullptr;
    transfer->Finish(TransferRecord::State::Cancelled, 0);
  }
}

SI_STATUS DeviceHandle::Forget(TransferRecord* transfer) {
  std::lock_guard lock(m_mutex);
  Abandon(transfer);
  return SI_SUCCESS;
}

void DeviceHandle::Close() {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
      return;
    }
    m_closed = true;
    if (m_pending != nullptr) {
      m_pending->Finish(TransferRecord::State::Cancelled, 0);
      m_pending = nullptr;
    }
  }
  for (const int fd : {m_wakeFd, m_readerWakeFd}) {
    if (fd >= 0) {
      Signal(fd);
    }
  }
  m_transport->Shutdown();
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

}  // namespace jxbridge
