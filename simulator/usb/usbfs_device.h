// One attachment of a bridge chip to the emulated USB bus: the handler of the usbfs requests
// that libusb sends to its device node (through umockdev's preload), answered by a BridgeChip.
// umockdev calls the handler on a thread of its own; device output and removal come from the
// simulator's thread. A device that re-enumerates is a new UsbfsDevice on a new node.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_chip.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace jxsim {

class UsbfsDevice {
 public:
  // Gets the amplifier's transfers as the chip ends them, on umockdev's thread.
  using TransferSink = std::function<void(std::vector<std::string> transfers)>;

  UsbfsDevice(DeviceStrings strings, TransferSink sink);
  ~UsbfsDevice();
  UsbfsDevice(const UsbfsDevice&) = delete;
  UsbfsDevice& operator=(const UsbfsDevice&) = delete;

  // The handler to attach to the device node.
  UMockdevIoctlBase* Handler() const { return m_handler; }
  // What the node stands for: a terminal that polls writable only while a URB waits to be
  // reaped, as a usbfs file does, so that libusb's event thread sleeps while nothing happens.
  // Empty when no terminal could be had (the node is a plain file then, always ready).
  const std::string& NodeTarget() const { return m_terminalName; }
  std::string SysfsDescriptors() const;

  // Device output for the host's reads. Any thread.
  void Queue(std::string_view bytes);
  // The device has left the bus: reads in flight end as on a removed device, every later
  // request fails with ENODEV. Any thread.
  void Unplug();
  // How many times a host opened the node.
  int Opens() const;
  // The requests that change the chip's state, in order, as short texts ("claim 0",
  // "enable", "line open", "purge", "clear-halt 81", "detach-driver", "string 3", ...), taken
  // out; at most the last 1000 are kept.
  std::vector<std::string> TakeRequests();

 private:
  struct Urb {
    UMockdevIoctlClient* client = nullptr;
    UMockdevIoctlData* urb = nullptr;     // the client's struct usbdevfs_urb
    UMockdevIoctlData* buffer = nullptr;  // its buffer
  };

  static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
  static void OnConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
  static void OnVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);

  void Handle(UMockdevIoctlClient* client);
  // The answer to one request: the ioctl's result and errno.
  std::pair<long, int> HandleLocked(UMockdevIoctlClient* client, unsigned long request,
                                    UMockdevIoctlData* arg);
  std::pair<long, int> SubmitLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  std::pair<long, int> ReapLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  // Moves device output into the waiting reads.
  void FillReadsLocked();
  void FinishLocked(Urb urb, int status, std::string_view inData, int actual);
  // Lets the node poll writable while some URB waits to be reaped.
  void UpdateReadyLocked();
  void NoteLocked(std::string request);
  static void Release(Urb& urb);

  UMockdevIoctlBase* m_handler = nullptr;
  TransferSink m_sink;
  mutable std::mutex m_mutex;
  BridgeChip m_chip;
  std::deque<Urb> m_reads;                                 // bulk IN waiting for output
  std::map<UMockdevIoctlClient*, std::deque<Urb>> m_done;  // to be reaped, by client
  UMockdevIoctlClient* m_claimedBy = nullptr;
  int m_terminal = -1;      // the terminal's master side, held so that it stays
  int m_terminalSide = -1;  // its other side, whose output is stopped and started
  std::string m_terminalName;
  bool m_ready = true;
  std::deque<std::string> m_requests;
  bool m_gone = false;
  int m_opens = 0;
};

}  // namespace jxsim
