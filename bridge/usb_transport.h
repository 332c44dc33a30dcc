// A connection to a USB bridge device: its bulk endpoints on interface 0. An asynchronous bulk
// read keeps a host receive buffer filled; an eventfd polls readable while that buffer holds
// bytes or the device has gone. A thread of the transport's own runs libusb's event handling.
#pragma once

#include <atomic>
#include <condition_variable>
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

class UsbTransport : public Transport {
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
  // Host receive buffer; no read is asked of the device while it has no room for one.
  static constexpr size_t kReceiveCapacity = 65536;
  // One bulk read asks for this many bytes at most, in whole packets.
  static constexpr size_t kReadRequestSize = 4096;
  // Longest stretch the event thread stays in libusb before it looks whether to stop.
  static constexpr unsigned kEventSliceMs = 50;

  // Takes the opened device handle; Start runs the open sequence.
  UsbTransport(std::shared_ptr<UsbApi> api, UsbApi::Handle handle, UsbApi::Endpoints endpoints);
  // Ends the transfers, then closes the line, releases the interface and gives a detached
  // kernel driver its interface back.
  ~UsbTransport() override;
  UsbTransport(const UsbTransport&) = delete;
  UsbTransport& operator=(const UsbTransport&) = delete;

  // Claims the interface (detaching a kernel driver first), opens the line and starts reading.
  // SI_SUCCESS, or the status SI_Open gives.
  SI_STATUS Start();

  int Descriptor() const override { return m_readyFd; }
  ReadResult ReadSome(char* buffer, size_t size, size_t* count) override;
  WriteResult Write(const char* data, size_t size,
                    std::chrono::steady_clock::time_point deadline) override;
  void Flush() override;
  void Shutdown() override;

 private:
  struct PendingWrite {
    std::vector<unsigned char> bytes;
    UsbApi::Transfer transfer = nullptr;
    bool done = false;
    bool cancelled = false;  // cancelled by this side: time-out or shut-down
    UsbApi::TransferStatus status = UsbApi::TransferStatus::Error;
    int actual = 0;
  };

  void RunEvents();
  // Caller holds m_mutex. Submits the next bulk read when the buffer has room for it.
  void SubmitReadLocked();
  void OnReadDone(UsbApi::TransferStatus status, int actual);
  void OnWriteDone(const std::shared_ptr<PendingWrite>& write, UsbApi::TransferStatus status,
                   int actual);
  // Caller holds m_mutex. Makes the descriptor readable exactly while there is something to
  // take or the end to see.
  void UpdateReadyLocked();

  std::shared_ptr<UsbApi> m_api;
  UsbApi::Handle m_handle = nullptr;
  UsbApi::Endpoints m_endpoints;
  size_t m_readSize = 0;
  bool m_claimed = false;
  bool m_driverDetached = false;  // a kernel driver is given the interface back at close
  bool m_lineOpen = false;
  int m_readyFd = -1;
  std::thread m_events;
  std::atomic<bool> m_stopEvents{false};

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<unsigned char> m_readBuffer;  // the bulk read's, while one is submitted
  UsbApi::Transfer m_read = nullptr;
  ByteRing m_received{kReceiveCapacity};
  std::set<PendingWrite*> m_writes;
  int m_inFlight = 0;
  bool m_ended = false;     // the device has gone or its reads failed
  bool m_shutdown = false;  // Shutdown was called
  bool m_readySignalled = false;
};

}  // namespace jxbridge
