/*
 * Keeps the state of one asynchronous transfer under a mutex and signals its end through a
 * non-blocking eventfd. Begin takes the record, empties the eventfd's counter and resets the
 * result; Finish stores the outcome, forgets the caller's buffer and adds 1 to the counter, so the
 * descriptor polls readable until the next Begin. Result turns the stored state into a status, and
 * Wait polls the eventfd, optionally beside a stop descriptor.
 */
#include "transfer_record.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace jxbridge {

TransferRecord::TransferRecord() {
  m_eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TransferRecord::~TransferRecord() {
  if (m_eventFd >= 0) {
    ::close(m_eventFd);
  }
}

bool TransferRecord::Begin(uint64_t handleId, char* buffer, uint32_t size) {
  std::lock_guard lock(m_mutex);
  if (m_state == State::Pending) {
    return false;
  }
  uint64_t count = 0;
  // Reading zeroes the eventfd's counter, so the descriptor stops polling readable; on a counter
  // already zero the read fails with EAGAIN, which is ignored.
  [[maybe_unused]] const ssize_t n = ::read(m_eventFd, &count, sizeof count);
  m_state = State::Pending;
  m_bytes = 0;
  m_handle = handleId;
  m_buffer = buffer;
  m_size = size;
  // The failure status goes back to SI_READ_ERROR at each Begin, so a write's status must be set
  // after Begin.
  m_failure = SI_READ_ERROR;
  return true;
}

void TransferRecord::Finish(State state, uint32_t bytes) {
  std::lock_guard lock(m_mutex);
  m_state = state;
  m_bytes = bytes;
  m_handle = 0;
  m_buffer = nullptr;
  m_size = 0;
  const uint64_t one = 1;
  // Any nonzero counter reads as complete; a second Finish only raises it, and Begin's single read
  // still clears it.
  [[maybe_unused]] const ssize_t n = ::write(m_eventFd, &one, sizeof one);
}

void TransferRecord::SetFailureStatus(SI_STATUS status) {
  std::lock_guard lock(m_mutex);
  m_failure = status;
}

SI_STATUS TransferRecord::Result(uint32_t* bytes) const {
  std::lock_guard lock(m_mutex);
  switch (m_state) {
    case State::Idle:
      return SI_INVALID_PARAMETER;
    case State::Pending:
      return SI_IO_PENDING;
    case State::Completed:
      *bytes = m_bytes;
      return SI_SUCCESS;
    case State::Cancelled:
      return SI_TRANSFER_CANCELLED;
    case State::Failed:
      return m_failure;
  }
  return SI_SYSTEM_ERROR;
}

uint64_t TransferRecord::PendingHandle() const {
  std::lock_guard lock(m_mutex);
  return m_state == State::Pending ? m_handle : 0;
}

int TransferRecord::Wait(int stopDescriptor, uint32_t timeoutMs) const {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeoutMs == SI_INFINITE_TIMEOUT;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd entries[2] = {{m_eventFd, POLLIN, 0}, {stopDescriptor, POLLIN, 0}};
    int timeout = -1;
    if (!forever) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The time left is rounded up to whole milliseconds and clamped: 1.2 ms left polls for 2 ms,
      // and a passed deadline polls for 0 and returns 2.
      timeout = left <= 0 ? 0 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
    }
    const int ready = ::poll(entries, stopDescriptor >= 0 ? 2 : 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    // A transfer that completed wins over the stop signal, so that bytes already taken from
    // the device are not left uncollected.
    if ((entries[0].revents & POLLIN) != 0) {
      return 0;
    }
    if ((entries[0].revents & (POLLERR | POLLNVAL)) != 0) {
      return -1;
    }
    if (stopDescriptor >= 0 && entries[1].revents != 0) {
      return (entries[1].revents & POLLNVAL) != 0 ? -1 : 1;
    }
    // When poll reported other events and none of the cases above matched, the loop polls again
    // with the time that is left.
    if (ready == 0) {
      return 2;
    }
  }
}

}  // namespace jxbridge
