// The connection of one open handle to its device, whatever carries it: a device-bus socket or
// a USB bridge's bulk endpoints.
#pragma once

#include <chrono>
#include <cstddef>

namespace jxbridge {

class Transport {
 public:
  // Cut: data, but the message was longer than the buffer and its rest is lost.
  enum class ReadResult { Data, Cut, Empty, Ended };
  enum class WriteResult { Done, TimedOut, Failed };

  virtual ~Transport() = default;

  // A descriptor that polls readable (or hung up) when ReadSome may have something.
  virtual int Descriptor() const = 0;

  // Takes the device output that has arrived, without waiting: Data (or Cut) with *count > 0,
  // Empty when nothing is there now, Ended when the device has gone and everything it sent
  // was taken.
  virtual ReadResult ReadSome(char* buffer, size_t size, size_t* count) = 0;

  // Hands `size` bytes to the device as one transfer, waiting until `deadline` at most
  // (time_point::max(): no limit). Safe to call from several threads at once.
  virtual WriteResult Write(const char* data, size_t size,
                            std::chrono::steady_clock::time_point deadline) = 0;

  // Tells the device to drop the output it holds, and drops what the transport has buffered
  // and not yet handed to ReadSome. The device bus has nothing to tell.
  virtual void Flush() {}

  // Ends every wait on the transport (a blocked Write, a poll on Descriptor) for good. The
  // descriptor stays valid until the transport is destroyed.
  virtual void Shutdown() = 0;
};

}  // namespace jxbridge
