// A manual-reset signal on an eventfd: once raised it stays raised until Reset, and its
// descriptor polls readable while it is raised, so that a thread can wait for it together
// with a bridge transfer (SI_WaitTransfer's stop descriptor).
#pragma once

#include <chrono>

namespace jx::amplifier {

class Event {
 public:
  // Throws std::system_error when no eventfd can be created (out of descriptors).
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Raises the signal; raising a raised signal changes nothing. Never blocks.
  void Set();
  // Lowers the signal. Never blocks.
  void Reset();
  // Whether the signal is raised now, without waiting.
  bool IsSet() const;
  // Waits up to `timeout` (a negative timeout: without limit) for the signal to be raised;
  // true when it is raised. Takes no CPU while waiting.
  bool Wait(std::chrono::milliseconds timeout) const;
  bool Wait() const { return Wait(std::chrono::milliseconds{-1}); }

  // Polls readable while the signal is raised. Owned by the event.
  int Descriptor() const { return m_fd; }

 private:
  int m_fd = -1;
};

}  // namespace jx::amplifier
