/*
 * Shares one device connection among all its open handles. Start runs the open sequence and
 * launches the event thread, whose libusb callbacks (OnReadDone, OnWriteDone) update state under
 * m_mutex and wake waiters through m_changed. A single bulk read at a time fans its bytes out to
 * every live subscriber's ring, and each subscriber's eventfd is kept readable while it has data
 * or an end to see. m_inFlight counts submitted transfers, so the destructor can wait for their
 * callbacks before stopping the thread and undoing the open steps in reverse.
 */
#include "usb_connection.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace jxbridge {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

UsbConnection::UsbConnection(std::shared_ptr<UsbApi> api, UsbApi::Handle handle,
                             UsbApi::Endpoints endpoints)
    : m_api(std::move(api)), m_handle(handle), m_endpoints(endpoints) {
  // Whole packets, so that a packet never arrives into a read too short for it.
  const size_t packet = std::max<size_t>(m_endpoints.packetSize, 1);
  // E.g. a 64-byte packet gives 4096 and a 1000-byte packet gives 4000; a 5000-byte packet still
  // gives one whole packet, 5000. A size of 0 counts as 1.
  m_readSize = std::max(packet, kReadRequestSize / packet * packet);
}

UsbConnection::~UsbConnection() {
  {
    // The event thread finishes the cancelled transfers; their buffers and callbacks are ours.
    std::unique_lock lock(m_mutex);
    m_closing = true;
    if (m_read != nullptr) {
      m_api->CancelTransfer(m_read);
    }
    // Callbacks capture this and write into m_readBuffer or PendingWrite, so every submitted
    // transfer must report back before the object goes.
    m_changed.wait(lock, [this] { return m_inFlight == 0; });
  }
  // The thread is stopped only after the wait above, since it is the one that delivers those last
  // callbacks.
  if (m_events.joinable()) {
    m_stopEvents.store(true);
    // Wakes HandleEvents early so the join does not wait out a whole kEventSliceMs slice.
    m_api->InterruptEvents();
    m_events.join();
  }
  // Each step is undone only if its flag says Start got that far, so a Start that failed midway is
  // still cleaned up correctly.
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
  for (auto& [id, subscriber] : m_subscribers) {
    ::close(subscriber.readyFd);
  }
}

SI_STATUS UsbConnection::Start() {
  // A gone device maps to SI_DEVICE_NOT_FOUND; every other libusb failure maps to
  // SI_DEVICE_IO_FAILED.
  auto failed = [](int result) {
    return result == UsbApi::kErrorNoDevice ? SI_DEVICE_NOT_FOUND : SI_DEVICE_IO_FAILED;
  };
  // The serial driver of the kernel takes some of these chips as its own.
  if (m_api->KernelDriverActive(m_handle, kInterface) == 1) {
    // Only a result of exactly 1 means a driver is bound; 0 or an error both go on to the claim.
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
  if (const int result = m_api->ControlOut(m_handle, kVendorOut, kRequestEnable, kEnableValue, 0,
                                           kControlTimeoutMs);
      result < 0 && result != UsbApi::kErrorPipe) {
    return failed(result);
  }
  // Clears any halt left on both bulk endpoints before the line is opened.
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
    // The thread must run before the first read is submitted, because only it delivers that read's
    // completion.
    m_events = std::thread([this] { RunEvents(); });
  } catch (const std::system_error&) {
    return SI_SYSTEM_ERROR;
  }
  std::lock_guard lock(m_mutex);
  SubmitReadLocked();
  // A first read that could not be submitted has already marked the connection ended.
  return m_ended ? SI_DEVICE_IO_FAILED : SI_SUCCESS;
}

bool UsbConnection::HasEnded() const {
  std::lock_guard lock(m_mutex);
  return m_ended;
}

void UsbConnection::RunEvents() {
  while (!m_stopEvents.load()) {
    m_api->HandleEvents(kEventSliceMs);
  }
}

int UsbConnection::Subscribe(int* descriptor) {
  // The descriptor is non-blocking, because UpdateReadyLocked reads it to clear it.
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  std::lock_guard lock(m_mutex);
  // Ids start at 1, so UsbTransport can treat any value of 0 or below as failure.
  const int id = m_nextSubscriber++;
  Subscriber& subscriber = m_subscribers[id];
  subscriber.readyFd = fd;
  *descriptor = fd;
  UpdateReadyLocked(subscriber);  // a device already gone
  return id;
}

void UsbConnection::Unsubscribe(int id) {
  // Cancels its writes and wakes its waiters first; the wait below then holds until OnWriteDone
  // has taken each of them off the set.
  Shutdown(id);
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_subscribers.at(id).writes.empty(); });
  ::close(m_subscribers.at(id).readyFd);
  m_subscribers.erase(id);
  SubmitReadLocked();  // it may have been the one without room
}

void UsbConnection::SubmitReadLocked() {
  // Only one read is in flight at a time, and none is submitted once the connection has ended or
  // is closing.
  if (m_read != nullptr || m_ended || m_closing) {
    return;
  }
  // With no subscribers the loop finds nothing to hold back, so a read is still submitted. E.g.
  // with 62000 of 65536 bytes held and a 4096-byte read size, 3536 bytes are free, which is too
  // few, so no read is sent.
  for (const auto& [id, subscriber] : m_subscribers) {
    if (!subscriber.shutdown &&
        subscriber.received.Capacity() - subscriber.received.Size() < m_readSize) {
      return;  // taken up again by that subscriber's ReadSome
    }
  }
  m_readBuffer.resize(m_readSize);
  const int result = m_api->SubmitBulk(
      m_handle, m_endpoints.in, m_readBuffer.data(), static_cast<int>(m_readSize),
      [this](UsbApi::TransferStatus status, int actual) { OnReadDone(status, actual); }, &m_read);
  if (result < 0) {
    m_read = nullptr;
    m_ended = true;
    // A failed submit means no more input will ever come, so every descriptor becomes readable to
    // report the end.
    for (auto& [id, subscriber] : m_subscribers) {
      UpdateReadyLocked(subscriber);
    }
    return;
  }
  ++m_inFlight;
}

void UsbConnection::OnReadDone(UsbApi::TransferStatus status, int actual) {
  std::lock_guard lock(m_mutex);
  // Runs on the event thread.
  m_read = nullptr;
  --m_inFlight;
  if (status == UsbApi::TransferStatus::Completed) {
    // A short or zero-length packet ends a read early; the bytes are a stream all the same.
    const size_t count =
        static_cast<size_t>(std::clamp<int>(actual, 0, static_cast<int>(m_readSize)));
    for (auto& [id, subscriber] : m_subscribers) {
      if (!subscriber.shutdown) {
        // Each subscriber gets its own copy of the same bytes; the room check in SubmitReadLocked
        // leaves space for a whole read.
        subscriber.received.Push(reinterpret_cast<const char*>(m_readBuffer.data()), count);
      }
    }
    SubmitReadLocked();
  } else if (!(status == UsbApi::TransferStatus::Cancelled && m_closing)) {
    m_ended = true;  // gone, or a failure the device will not recover from by itself
  }
  for (auto& [id, subscriber] : m_subscribers) {
    UpdateReadyLocked(subscriber);
  }
  m_changed.notify_all();
}

void UsbConnection::UpdateReadyLocked(Subscriber& subscriber) {
  const bool ready = subscriber.received.Size() > 0 || m_ended || subscriber.shutdown;
  // The eventfd is touched only on a change, so its counter stays at 0 or 1 and a single read
  // clears it.
  if (ready == subscriber.readySignalled) {
    return;
  }
  uint64_t value = 1;
  [[maybe_unused]] const ssize_t n = ready ? ::write(subscriber.readyFd, &value, sizeof value)
                                           : ::read(subscriber.readyFd, &value, sizeof value);
  subscriber.readySignalled = ready;
}

Transport::ReadResult UsbConnection::ReadSome(int id, char* buffer, size_t size, size_t* count) {
  std::lock_guard lock(m_mutex);
  Subscriber& subscriber = m_subscribers.at(id);
  *count = subscriber.received.Pop(buffer, size);
  // Popping freed room, so a read held back for this subscriber may go now.
  SubmitReadLocked();
  UpdateReadyLocked(subscriber);
  if (*count > 0) {
    return Transport::ReadResult::Data;
  }
  // Buffered data is handed out first; Ended comes only once the buffer is empty.
  return m_ended || subscriber.shutdown ? Transport::ReadResult::Ended
                                        : Transport::ReadResult::Empty;
}

Transport::WriteResult UsbConnection::Write(int id, const char* data, size_t size,
                                            Clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  const Transport::WriteResult result = WriteLocked(lock, id, data, size, deadline);
  // The bridge takes a transfer to end with a packet shorter than a full one; a transfer of
  // whole packets is ended by a zero-length packet, or the device would join it with the next.
  const size_t packet = m_endpoints.outPacketSize;
  // E.g. with 64-byte packets, a 128-byte write is followed by a zero-length one, while a 100-byte
  // write is not.
  if (result != Transport::WriteResult::Done || packet == 0 || size % packet != 0) {
    return result;
  }
  return WriteLocked(lock, id, nullptr, 0, deadline);
}

Transport::WriteResult UsbConnection::WriteLocked(std::unique_lock<std::mutex>& lock, int id,
                                                  const char* data, size_t size,
                                                  Clock::time_point deadline) {
  auto write = std::make_shared<PendingWrite>();
  // The bytes live in the shared PendingWrite, which the callback also holds, so the buffer
  // outlives this call whatever happens.
  write->bytes.assign(data, data + size);
  Subscriber& subscriber = m_subscribers.at(id);
  // Checked after taking the lock because another thread may have ended the connection or shut
  // this subscriber down.
  if (m_ended || subscriber.shutdown) {
    return Transport::WriteResult::Failed;
  }
  const int result = m_api->SubmitBulk(
      m_handle, m_endpoints.out, write->bytes.data(), static_cast<int>(size),
      [this, write](UsbApi::TransferStatus status, int actual) {
        OnWriteDone(write, status, actual);
      },
      &write->transfer);
  if (result < 0) {
    // A missing device ends the connection for everyone; any other submit failure fails only this
    // write.
    if (result == UsbApi::kErrorNoDevice) {
      m_ended = true;
      for (auto& [other, each] : m_subscribers) {
        UpdateReadyLocked(each);
      }
    }
    return Transport::WriteResult::Failed;
  }
  ++m_inFlight;
  subscriber.writes.insert(write.get());
  bool timedOut = false;
  while (!write->done) {
    // When the deadline passes the transfer is cancelled once, but the wait continues untimed
    // until the callback marks it done, because the transfer is still in libusb until then.
    if (!write->cancelled && Clock::now() >= deadline) {
      timedOut = true;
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
    return Transport::WriteResult::Done;  // taken whole, even when a cancel came too late
  }
  // A cancel made by Shutdown leaves timedOut false, so it reports Failed; a partial transfer also
  // reports Failed.
  return timedOut && write->status == UsbApi::TransferStatus::Cancelled
             ? Transport::WriteResult::TimedOut
             : Transport::WriteResult::Failed;
}

void UsbConnection::OnWriteDone(const std::shared_ptr<PendingWrite>& write,
                                UsbApi::TransferStatus status, int actual) {
  std::lock_guard lock(m_mutex);
  write->done = true;
  write->status = status;
  write->actual = actual;
  for (auto& [id, subscriber] : m_subscribers) {
    // Only the owning subscriber holds the pointer, but searching all of them spares storing the
    // owner; this erase is what Unsubscribe waits for.
    subscriber.writes.erase(write.get());
  }
  --m_inFlight;
  if (status == UsbApi::TransferStatus::NoDevice) {
    m_ended = true;
    for (auto& [id, subscriber] : m_subscribers) {
      UpdateReadyLocked(subscriber);
    }
  }
  m_changed.notify_all();
}

void UsbConnection::Flush(int id) {
  {
    std::lock_guard lock(m_mutex);
    if (m_ended || m_subscribers.at(id).shutdown) {
      return;
    }
  }
  // The device drops what it holds first (for every handle: it has one output), then this
  // handle's buffer what has come in up to now.
  m_api->ControlOut(m_handle, kVendorOut, kRequestLine, kLinePurge, 0, kControlTimeoutMs);
  std::lock_guard lock(m_mutex);
  Subscriber& subscriber = m_subscribers.at(id);
  subscriber.received.Clear();
  SubmitReadLocked();
  UpdateReadyLocked(subscriber);
}

void UsbConnection::CancelWritesLocked(Subscriber& subscriber) {
  for (PendingWrite* write : subscriber.writes) {
    // The flag stops WriteLocked from cancelling again and makes it wait untimed for the callback.
    if (!write->cancelled) {
      write->cancelled = true;
      m_api->CancelTransfer(write->transfer);
    }
  }
}

void UsbConnection::Shutdown(int id) {
  std::lock_guard lock(m_mutex);
  Subscriber& subscriber = m_subscribers.at(id);
  if (subscriber.shutdown) {
    return;
  }
  // Repeated calls do nothing. Clearing the buffer and cancelling writes make both reads and
  // writes of this subscriber report the end.
  subscriber.shutdown = true;
  subscriber.received.Clear();
  CancelWritesLocked(subscriber);
  UpdateReadyLocked(subscriber);
  // Shut-down subscribers are skipped in the room check of SubmitReadLocked.
  SubmitReadLocked();  // its buffer no longer holds the others back
  m_changed.notify_all();
}

}  // namespace jxbridge
