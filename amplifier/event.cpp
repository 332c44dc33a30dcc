#include "event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace jx::amplifier {

Event::Event() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_fd < 0) {
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
}

Event::~Event() {
  ::close(m_fd);
}

void Event::Set() {
  const uint64_t one = 1;
  // The counter only overflows after 2^64 - 2 raises without a Reset; a failed write
  // (EAGAIN) therefore still leaves the signal raised.
  [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
}

void Event::Reset() {
  uint64_t count = 0;
  // Reading an eventfd returns the whole counter and zeroes it; EAGAIN means it was zero.
  [[maybe_unused]] const ssize_t read = ::read(m_fd, &count, sizeof count);
}

bool Event::IsSet() const {
  return Wait(std::chrono::milliseconds{0});
}

bool Event::Wait(std::chrono::milliseconds timeout) const {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout.count() < 0;
  const Clock::time_point deadline = Clock::now() + (forever ? Clock::duration{} : timeout);
  for (;;) {
    int wait = -1;
    if (!forever) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd entry{m_fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, wait);
    if (ready > 0) {
      return true;
    }
    if (ready == 0) {
      return false;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

}  // namespace jx::amplifier
