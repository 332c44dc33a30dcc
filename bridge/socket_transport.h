// A connection to a device on the device bus: a SOCK_SEQPACKET socket, one message per write,
// the device's messages read as a byte stream. It keeps this process's claim on the device
// until it is shut down.
#pragma once

#include <memory>

#include "bus_claim.h"
#include "transport.h"

namespace jxbridge {

class SocketTransport : public Transport {
 public:
  // Takes ownership of the connected, non-blocking socket, and shares the claim (may be null).
  explicit SocketTransport(int fd, std::shared_ptr<BusClaim> claim = nullptr);
  ~SocketTransport() override;
  SocketTransport(const SocketTransport&) = delete;
  SocketTransport& operator=(const SocketTransport&) = delete;

  int Descriptor() const override { return m_fd; }
  ReadResult ReadSome(char* buffer, size_t size, size_t* count) override;
  WriteResult Write(const char* data, size_t size,
                    std::chrono::steady_clock::time_point deadline) override;
  void Shutdown() override;

 private:
  int m_fd = -1;
  std::shared_ptr<BusClaim> m_claim;
};

}  // namespace jxbridge
