// A fake libusb for the USB backend and transport: devices described by the test, a log of
// the calls that change a device (open, claim, control requests...), bulk IN data fed as
// packets, and completions delivered by HandleEvents on the caller's event thread, as libusb
// does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "usb_api.h"

namespace jxtest {

class FakeUsb : public jxbridge::UsbApi {
 public:
  struct Device {
    DeviceInfo info;
    Endpoints endpoints{0x81, 0x02, 64, 64};
    std::string serial = "$CUF:0:37";
    std::string product = "JX740 Amplifier";
    int openResult = kSuccess;  // what Open gives, e.g. kErrorAccess
    bool kernelDriver = false;  // a kernel driver holds interface 0
    int claimResult = kSuccess;
    int enableResult = kSuccess;  // the answer to the enable request (kErrorPipe: a stall)
    bool gone = false;
    // How long a string descriptor takes to come (a control transfer on the bus); none by
    // default.
    std::chrono::microseconds stringTime{0};
  };

  // Fixed after construction; the backend runs on other threads.
  explicit FakeUsb(std::vector<Device> devices, int initResult = kSuccess);

  // The calls that reach a device, in order: "open 1-2.3", "close 1-2.3", "detach", "attach",
  // "claim", "release", "clear 81", "control 40 02 0002".
  std::vector<std::string> Log() const;
  void ClearLog();
  int OpenHandles() const;
  int GetDevicesCalls() const;

  // Bulk IN packets of device `index`, handed to the transport's reads as USB would: a read
  // ends with a packet shorter than the endpoint's packet size (a zero-length one too), or
  // when full.
  void Feed(size_t index, const std::vector<std::string>& packets);
  // What the transport's writes to device `index` carried, one entry per transfer.
  std::vector<std::string> Written(size_t index) const;
  // While held, bulk OUT transfers do not complete (the device does not take them).
  void HoldWrites(bool hold);
  // Pulls device `index` out: transfers in flight end with NoDevice, every call fails.
  void Unplug(size_t index);
  // The device re-enumerates: a new address, so the listing's record is another device.
  // `serial`, when not empty, is its serial-number string from then on (a new mode mark).
  void Reenumerate(size_t index, const std::string& serial = {});
  // Plugs an unplugged device back into its port: it comes back under a new address.
  void PlugBack(size_t index);
  // What device `index` sends back for each transfer it takes (nothing: no answer), fed as
  // packets of its endpoint's size, the last one short (zero-length after a full one). Called
  // with the fake's lock held: it must not call back into the fake.
  using Answerer = std::function<std::string(const std::string& transfer)>;
  void Answer(size_t index, Answerer answerer);
  // What later opens of device `index` give.
  void SetOpenResult(size_t index, int result);
  // Bulk transfers submitted and not completed.
  int TransfersInFlight() const;

  int Init() override;
  std::vector<jxbridge::UsbApi::Device> GetDevices() override;
  void UnrefDevice(jxbridge::UsbApi::Device device) override;
  int GetDeviceInfo(jxbridge::UsbApi::Device device, DeviceInfo* info) override;
  int GetEndpoints(jxbridge::UsbApi::Device device, Endpoints* endpoints) override;
  int Open(jxbridge::UsbApi::Device device, Handle* handle) override;
  void Close(Handle handle) override;
  int GetString(Handle handle, uint8_t index, std::string* text) override;
  int KernelDriverActive(Handle handle, int interface) override;
  int DetachKernelDriver(Handle handle, int interface) override;
  int AttachKernelDriver(Handle handle, int interface) override;
  int ClaimInterface(Handle handle, int interface) override;
  int ReleaseInterface(Handle handle, int interface) override;
  int ClearHalt(Handle handle, uint8_t endpoint) override;
  int ControlOut(Handle handle, uint8_t requestType, uint8_t request, uint16_t value,
                 uint16_t index, unsigned timeoutMs) override;
  int SubmitBulk(Handle handle, uint8_t endpoint, unsigned char* buffer, int length,
                 Completion completion, Transfer* transfer) override;
  int CancelTransfer(Transfer transfer) override;
  void HandleEvents(unsigned timeoutMs) override;
  void InterruptEvents() override;

 private:
  struct Bulk {
    size_t device = 0;
    bool in = false;
    unsigned char* buffer = nullptr;
    int length = 0;
    Completion completion;
    bool cancelled = false;
  };
  // Caller holds m_mutex. The transfer's outcome when it can complete now.
  bool ReadyLocked(const Bulk& bulk, TransferStatus* status, int* actual);
  void FeedLocked(size_t index, const std::string& bytes);
  size_t DeviceOf(Handle handle) const;
  std::string NameOf(size_t index) const;
  void LogLocked(const std::string& entry);

  const int m_initResult;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Device> m_devices;
  std::vector<std::deque<std::string>> m_packets;
  std::vector<std::vector<std::string>> m_written;
  std::vector<Answerer> m_answerers;
  std::map<uintptr_t, size_t> m_handles;  // open handle -> device index
  uintptr_t m_nextHandle = 1;
  std::map<uintptr_t, Bulk> m_bulk;
  uintptr_t m_nextTransfer = 1;
  std::vector<std::string> m_log;
  bool m_holdWrites = false;
  bool m_interrupted = false;
  int m_getDevicesCalls = 0;
  int m_referenced = 0;
};

}  // namespace jxtest
