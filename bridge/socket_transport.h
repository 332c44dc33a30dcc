// A connection to a device on the device bus: a SOCK_SEQPACKET socket, one message per write,
// the device's messages read as a byte stream.
#pragma once

#include "transport.h"

namespace jxbridge {

class SocketTransport : public Transport {
 public:
  // Takes ownership of the connected, non-blocking socket.
  explicit SocketTransport(int fd);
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
};

}  // namespace jxbridge
