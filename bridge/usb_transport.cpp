/*
 * Forwards each Transport call to the shared UsbConnection under this handle's subscriber id; the
 * shared_ptr keeps the connection alive as long as any handle is open.
 */
#include "usb_transport.h"

namespace jxbridge {

UsbTransport::UsbTransport(std::shared_ptr<UsbConnection> connection)
    : m_connection(std::move(connection)) {
  m_subscriber = m_connection->Subscribe(&m_descriptor);
}

UsbTransport::~UsbTransport() {
  // A failed Subscribe left the id at -1 or below, and there is nothing to drop then.
  if (Subscribed()) {
    m_connection->Unsubscribe(m_subscriber);
  }
}

Transport::ReadResult UsbTransport::ReadSome(char* buffer, size_t size, size_t* count) {
  return m_connection->ReadSome(m_subscriber, buffer, size, count);
}

Transport::WriteResult UsbTransport::Write(const char* data, size_t size,
                                           std::chrono::steady_clock::time_point deadline) {
  return m_connection->Write(m_subscriber, data, size, deadline);
}

void UsbTransport::Flush() {
  m_connection->Flush(m_subscriber);
}

void UsbTransport::Shutdown() {
  m_connection->Shutdown(m_subscriber);
}

}  // namespace jxbridge
