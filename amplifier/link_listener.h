// What the link tells the console. The console implements it by posting its window
// events; tests implement it with a recording listener.
#pragma once

#include <cstdint>

namespace jx::amplifier {

class LinkListener {
 public:
  virtual ~LinkListener() = default;

  // A line was added to the received lines. Called on the reader thread while the line
  // lock is held, after every line; it must return at once (post, never wait), because
  // the reader must not depend on the console's thread.
  virtual void LineReceived() = 0;

  // The pending command was answered and is now the last command. Called on the thread
  // that sent it (the console's thread) inside SendCommand while the line lock is held;
  // the lock is re-entrant, so the handler may take it again to read the last command.
  virtual void CommandAcked() = 0;

  // The link was closed (or a close was asked for while nothing was open). The receiver
  // removes a refresh it still has waiting before it posts a new one, so that a burst of
  // requests ends in one refresh.
  virtual void RefreshRequested() = 0;

  // The scan that just listed the devices found `count` (at least one) amplifiers attached
  // that this user may not open. Called on the console's thread inside ScanPorts, after
  // every such scan; the console decides how often to tell its user.
  virtual void AccessDenied(uint32_t count) { static_cast<void>(count); }
};

}  // namespace jx::amplifier
