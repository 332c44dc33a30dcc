#include "socket_transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace jxbridge {

namespace {

using Clock = std::chrono::steady_clock;

bool PeerHungUp(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int PollTimeout(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) {
    return -1;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
}

}  // namespace

SocketTransport::SocketTransport(int fd, std::shared_ptr<BusClaim> claim)
    : m_fd(fd), m_claim(std::move(claim)) {}

SocketTransport::~SocketTransport() {
  ::close(m_fd);
}

Transport::ReadResult SocketTransport::ReadSome(char* buffer, size_t size, size_t* count) {
  *count = 0;
  bool hungUp = false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    // MSG_TRUNC gives a message's real length, so that one longer than the buffer is known.
    const ssize_t n = ::recv(m_fd, buffer, size, MSG_DONTWAIT | MSG_TRUNC);
    if (n > 0) {
      *count = std::min(static_cast<size_t>(n), size);
      return static_cast<size_t>(n) > size ? ReadResult::Cut : ReadResult::Data;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == ECONNRESET) {
        // A device that closed with our newest write unread reports that once; the messages
        // it sent before closing are still queued behind the error.
        continue;
      }
      return errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::Empty : ReadResult::Ended;
    }
    // Zero bytes is either an empty message or the end. Only a hung-up peer ends; after a
    // hang-up an empty message still waiting is told apart by the bytes that follow it.
    if (hungUp) {
      return ReadResult::Ended;
    }
    if (!PeerHungUp(m_fd)) {
      return ReadResult::Empty;
    }
    hungUp = true;
  }
  return ReadResult::Ended;
}

Transport::WriteResult SocketTransport::Write(const char* data, size_t size,
                                              Clock::time_point deadline) {
  for (;;) {
    const ssize_t n = ::send(m_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      // A message is taken whole or not at all.
      return WriteResult::Done;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return WriteResult::Failed;
    }
    const int timeout = PollTimeout(deadline);
    if (timeout == 0) {
      return WriteResult::TimedOut;
    }
    pollfd entry{m_fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, timeout);
    if (ready < 0 && errno != EINTR) {
      return WriteResult::Failed;
    }
    if (ready > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      return WriteResult::Failed;
    }
  }
}

void SocketTransport::Shutdown() {
  ::shutdown(m_fd, SHUT_RDWR);
  // The device is free for another process once the handle is closed, even while a caller's
  // reference keeps this transport a moment longer.
  m_claim.reset();
}

}  // namespace jxbridge
