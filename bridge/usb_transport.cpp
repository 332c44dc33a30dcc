#include "usb_transport.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace jxbridge {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

UsbTransport::UsbTransport(std::shared_ptr<UsbApi> api, UsbApi::Handle handle,
                           UsbApi::Endpoints endpoints)
    : m_api(std::move(api)), m_handle(handle), m_endpoints(endpoints) {
  // Whole packets, so that a packet never arrives into a read too short for it.
  const size_t packet = std::max<size_t>(m_endpoints.packetSize, 1);
  m_readSize = std::max(packet, kReadRequestSize / packet * packet);
}

UsbTransport::~UsbTransport() {
  Shutdown();
  {
    // The event thread finishes the cancelled transfers; their buffers and callbacks are ours.
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_inFlight == 0; });
  }
  if (m_events.joinable()) {
    m_stopEvents.store(true);
    m_api->InterruptEvents();
    m_events.join();
  }
  if (m_lineOpen) {
    m_api->ControlOut(m_handle, kVendorOut, kRequestLine, kLineClose, 0, kControlTimeoutMs);
  }
  if (m_claimed) {
    m_api->ReleaseInterface(m_handle, kInterface);
  }
  if (m_driverDetached) {
    m_api->AttachKernelDriver(m_handle, kInterface);
  }
  m_api->Close(m_handle);
  if (m_readyFd >= 0) {
    ::close(m_readyFd);
  }
}

SI_STATUS UsbTransport::Start() {
  m_readyFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_readyFd < 0) {
    return SI_SYSTEM_ERROR;
  }
  auto failed = [](int result) {
    return result == UsbApi::kErrorNoDevice ? SI_DEVICE_NOT_FOUND : SI_DEVICE_IO_FAILED;
  };
  // The serial driver of the kernel takes some of these chips as its own.
  if (m_api->KernelDriverActive(m_handle, kInterface) == 1) {
    if (const int result = m_api->DetachKernelDriver(m_handle, kInterface); result < 0) {
      return failed(result);
    }
    m_driverDetached = true;
  }
  if (const int result = m_api->ClaimInterface(m_handle, kInterface); result < 0) {
    return failed(result);
  }
  m_claimed = true;
  // Chips that do not know the enable request stall it, and work all the same.
  if (const int result =
          m_api->ControlOut(m_handle, kVendorOut, kRequestEnable, kEnableValue, 0, kControlTimeoutMs);
      result < 0 && result != UsbApi::kErrorPipe) {
    return failed(result);
  }
  for (const uint8_t endpoint : {m_endpoints.in, m_endpoints.out}) {
    if (const int result = m_api->ClearHalt(m_handle, endpoint); result < 0) {
      return failed(result);
    }
  }
  if (const int result =
          m_api->ControlOut(m_handle, kVendorOut, kRequestLine, kLineOpen, 0, kControlTimeoutMs);
      result < 0) {
    return failed(result);
  }
  m_lineOpen = true;
  try {
    m_events = std::thread([this] { RunEvents(); });
  } catch (const std::system_error&) {
    return SI_SYSTEM_ERROR;
  }
  std::lock_guard lock(m_mutex);
  SubmitReadLocked();
  if (m_ended) {
    return SI_DEVICE_IO_FAILED;
  }
  return SI_SUCCESS;
}

void UsbTransport::RunEvents() {
  while (!m_stopEvents.load()) {
    m_api->HandleEvents(kEventSliceMs);
  }
}

void UsbTransport::SubmitReadLocked() {
  if (m_read != nullptr || m_ended || m_shutdown ||
      m_received.Capacity() - m_received.Size() < m_readSize) {
    return;
  }
  m_readBuffer.resize(m_readSize);
  const int result = m_api->SubmitBulk(
      m_handle, m_endpoints.in, m_readBuffer.data(), static_cast<int>(m_readSize),
      [this](UsbApi::TransferStatus status, int actual) { OnReadDone(status, actual); }, &m_read);
  if (result < 0) {
    m_read = nullptr;
    m_ended = true;
    UpdateReadyLocked();
    return;
  }
  ++m_inFlight;
}

void UsbTransport::OnReadDone(UsbApi::TransferStatus status, int actual) {
  std::lock_guard lock(m_mutex);
  m_read = nullptr;
  --m_inFlight;
  if (status == UsbApi::TransferStatus::Completed) {
    // A short or zero-length packet ends a read early; the bytes are a stream all the same.
    m_received.Push(reinterpret_cast<const char*>(m_readBuffer.data()),
                    static_cast<size_t>(std::clamp<int>(actual, 0, static_cast<int>(m_readSize))));
    SubmitReadLocked();
  } else if (!(status == UsbApi::TransferStatus::Cancelled && m_shutdown)) {
    m_ended = true;  // gone, or a failure the device will not recover from by itself
  }
  UpdateReadyLocked();
  m_changed.notify_all();
}

void UsbTransport::UpdateReadyLocked() {
  const bool ready = m_received.Size() > 0 || m_ended || m_shutdown;
  if (ready == m_readySignalled) {
    return;
  }
  uint64_t value = 1;
  [[maybe_unused]] const ssize_t n =
      ready ? ::write(m_readyFd, &value, sizeof value) : ::read(m_readyFd, &value, sizeof value);
  m_readySignalled = ready;
}

Transport::ReadResult UsbTransport::ReadSome(char* buffer, size_t size, size_t* count) {
  std::lock_guard lock(m_mutex);
  *count = m_received.Pop(buffer, size);
  SubmitReadLocked();
  UpdateReadyLocked();
  if (*count > 0) {
    return ReadResult::Data;
  }
  return m_ended || m_shutdown ? ReadResult::Ended : ReadResult::Empty;
}

Transport::WriteResult UsbTransport::Write(const char* data, size_t size,
                                           Clock::time_point deadline) {
  auto write = std::make_shared<PendingWrite>();
  write->bytes.assign(data, data + size);
  std::unique_lock lock(m_mutex);
  if (m_ended || m_shutdown) {
    return WriteResult::Failed;
  }
  const int result = m_api->SubmitBulk(
      m_handle, m_endpoints.out, write->bytes.data(), static_cast<int>(size),
      [this, write](UsbApi::TransferStatus status, int actual) {
        OnWriteDone(write, status, actual);
      },
      &write->transfer);
  if (result < 0) {
    if (result == UsbApi::kErrorNoDevice) {
      m_ended = true;
      UpdateReadyLocked();
    }
    return WriteResult::Failed;
  }
  ++m_inFlight;
  m_writes.insert(write.get());
  bool timedOut = false;
  while (!write->done) {
    if (!write->cancelled && (m_shutdown || Clock::now() >= deadline)) {
      timedOut = !m_shutdown;
      write->cancelled = true;
      m_api->CancelTransfer(write->transfer);
    }
    if (write->cancelled || deadline == Clock::time_point::max()) {
      m_changed.wait(lock);
    } else {
      m_changed.wait_until(lock, deadline);
    }
  }
  if (write->status == UsbApi::TransferStatus::Completed &&
      static_cast<size_t>(write->actual) == size) {
    return WriteResult::Done;  // taken whole, even when a cancel came too late
  }
  return timedOut && write->status == UsbApi::TransferStatus::Cancelled ? WriteResult::TimedOut
                                                                        : WriteResult::Failed;
}

void UsbTransport::OnWriteDone(const std::shared_ptr<PendingWrite>& write,
                               UsbApi::TransferStatus status, int actual) {
  std::lock_guard lock(m_mutex);
  write->done = true;
  write->status = status;
  write->actual = actual;
  m_writes.erase(write.get());
  --m_inFlight;
  if (status == UsbApi::TransferStatus::NoDevice) {
    m_ended = true;
    UpdateReadyLocked();
  }
  m_changed.notify_all();
}

void UsbTransport::Flush() {
  {
    std::lock_guard lock(m_mutex);
    if (m_ended || m_shutdown) {
      return;
    }
  }
  // The device drops what it holds first, then the host what has come in up to now.
  m_api->ControlOut(m_handle, kVendorOut, kRequestLine, kLinePurge, 0, kControlTimeoutMs);
  std::lock_guard lock(m_mutex);
  m_received.Clear();
  SubmitReadLocked();
  UpdateReadyLocked();
}

void UsbTransport::Shutdown() {
  std::lock_guard lock(m_mutex);
  if (m_shutdown) {
    return;
  }
  m_shutdown = true;
  if (m_read != nullptr) {
    m_api->CancelTransfer(m_read);
  }
  for (PendingWrite* write : m_writes) {
    if (!write->cancelled) {
      write->cancelled = true;
      m_api->CancelTransfer(write->transfer);
    }
  }
  UpdateReadyLocked();
  m_changed.notify_all();
}

}  // namespace jxbridge
