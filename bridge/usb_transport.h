// One open handle's view of a USB bridge device: a subscriber of the device's connection, with
// its own receive buffer and descriptor.
#pragma once

#include <memory>

#include "transport.h"
#include "usb_connection.h"

namespace jxbridge {

class UsbTransport : public Transport {
 public:
  // Subscribes to the started connection; Subscribed() says whether that worked.
  explicit UsbTransport(std::shared_ptr<UsbConnection> connection);
  ~UsbTransport() override;
  UsbTransport(const UsbTransport&) = delete;
  UsbTransport& operator=(const UsbTransport&) = delete;

  bool Subscribed() const { return m_subscriber > 0; }

  int Descriptor() const override { return m_descriptor; }
  ReadResult ReadSome(char* buffer, size_t size, size_t* count) override;
  WriteResult Write(const char* data, size_t size,
                    std::chrono::steady_clock::time_point deadline) override;
  void Flush() override;
  void Shutdown() override;

 private:
  std::shared_ptr<UsbConnection> m_connection;
  int m_subscriber = -1;
  int m_descriptor = -1;
};

}  // namespace jxbridge
