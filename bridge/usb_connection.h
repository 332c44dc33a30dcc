// The one connection of this process to a USB bridge device: interface 0 claimed, the line
// open, an asynchronous bulk read running, and a thread of its own for libusb's event handling.
// Every open handle on the device is a subscriber with its own receive buffer and descriptor,
// so that several handles share the device as they share a bus device: each receives all the
// output from its opening on, and the device is opened once and closed after the last.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "byte_ring.h"
#include "si_usbxp.h"
#include "transport.h"
#include "usb_api.h"

namespace jxbridge {

class UsbConnection {
 public:
  // Vendor requests of the bridge chip (host to device, request type 0x40, index 0).
  static constexpr uint8_t kVendorOut = 0x40;
  static constexpr uint8_t kRequestEnable = 0x00;
  static constexpr uint16_t kEnableValue = 0xFFFF;
  static constexpr uint8_t kRequestLine = 0x02;
  static constexpr uint16_t kLinePurge = 0x0001;
  static constexpr uint16_t kLineOpen = 0x0002;
  static constexpr uint16_t kLineClose = 0x0004;
  static constexpr unsigned kControlTimeoutMs = 1000;
  static constexpr int kInterface = 0;
  // Receive buffer of each subscriber; no read is asked of the device while one has no room.
  static constexpr size_t kReceiveCapacity = 65536;
  // One bulk read asks for this many bytes at most, in whole packets.
  static constexpr size_t kReadRequestSize = 4096;
  // Longest stretch the event thread stays in libusb before it looks whether to stop.
  static constexpr unsigned kEventSliceMs = 50;

  // Takes the opened device handle; Start runs the open sequence.
  UsbConnection(std::shared_ptr<UsbApi> api, UsbApi::Handle handle, UsbApi::Endpoints endpoints);
  // Ends the transfers, then closes the line, releases the interface and gives a detached
  // kernel driver its interface back, and closes the handle.
  ~UsbConnection();
  UsbConnection(const UsbConnection&) = delete;
  UsbConnection& operator=(const UsbConnection&) = delete;

  // Claims the interface (detaching a kernel driver first), opens the line and starts reading.
  // SI_SUCCESS, or the status SI_Open gives.
  SI_STATUS Start();
  // The device has gone (or its reads failed): a new handle needs a new connection.
  bool HasEnded() const;

  // A new subscriber and the descriptor that polls readable while it has output to take or the
  // end to see (owned by the connection until Unsubscribe). -1 when out of descriptors.
  int Subscribe(int* descriptor);
  // Ends the subscriber's waits, waits for its writes and drops it.
  void Unsubscribe(int subscriber);

  // Transport's calls, for one subscriber.
  Transport::ReadResult ReadSome(int subscriber, char* buffer, size_t size, size_t* count);
  Transport::WriteResult Write(int subscriber, const char* data, size_t size,
                               std::chrono::steady_clock::time_point deadline);
  void Flush(int subscriber);
  void Shutdown(int subscriber);

 private:
  struct PendingWrite {
    std::vector<unsigned char> bytes;
    UsbApi::Transfer transfer = nullptr;
    bool done = false;
    bool cancelled = false;  // cancelled by this side: time-out or shut-down
    UsbApi::TransferStatus status = UsbApi::TransferStatus::Error;
    int actual = 0;
  };
  struct Subscriber {
    ByteRing received{kReceiveCapacity};
    int readyFd = -1;
    bool readySignalled = false;
    bool shutdown = false;
    std::set<PendingWrite*> writes;
  };

  void RunEvents();
  // One bulk OUT transfer of `size` bytes (0: a zero-length packet), waited for until
  // `deadline`; `lock` holds m_mutex.
  Transport::WriteResult WriteLocked(std::unique_lock<std::mutex>& lock, int subscriber,
                                     const char* data, size_t size,
                                     std::chrono::steady_clock::time_point deadline);
  // Caller holds m_mutex. Submits the next bulk read when every subscriber has room for it.
  void SubmitReadLocked();
  void OnReadDone(UsbApi::TransferStatus status, int actual);
  void OnWriteDone(const std::shared_ptr<PendingWrite>& write, UsbApi::TransferStatus status,
                   int actual);
  // Caller holds m_mutex. Makes the subscriber's descriptor readable exactly while there is
  // something to take or the end to see.
  void UpdateReadyLocked(Subscriber& subscriber);
  void CancelWritesLocked(Subscriber& subscriber);

  std::shared_ptr<UsbApi> m_api;
  UsbApi::Handle m_handle = nullptr;
  UsbApi::Endpoints m_endpoints;
  size_t m_readSize = 0;
  bool m_claimed = false;
  bool m_driverDetached = false;  // a kernel driver is given the interface back at close
  bool m_lineOpen = false;
  std::thread m_events;
  std::atomic<bool> m_stopEvents{false};

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<unsigned char> m_readBuffer;  // the bulk read's, while one is submitted
  UsbApi::Transfer m_read = nullptr;
  std::map<int, Subscriber> m_subscribers;
  int m_nextSubscriber = 1;
  int m_inFlight = 0;
  bool m_ended = false;    // the device has gone or its reads failed
  bool m_closing = false;  // the last subscriber has left
};

}  // namespace jxbridge
