/*
 * Implements UsbApi over a table of devices described by the test, with all state under one mutex
 * and one condition variable. A device is handed out as its index plus one cast to a pointer.
 * Handles and transfers are ids from counters that start at 1, mapped in m_handles and m_bulk, so
 * none of them is ever null. SubmitBulk only queues a transfer. HandleEvents waits on m_changed
 * until a queued transfer can finish (data fed, write accepted, cancelled or unplugged) or
 * InterruptEvents is called, then runs the completions outside the lock. Each write is recorded
 * and may be answered by an Answerer, whose reply is split into packets for later reads.
 */
#include "fake_usb.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "usb_ids.h"

namespace jxtest {

using jxbridge::UsbApi;

namespace {

// Reverses GetDevices' i + 1 encoding: device pointer 3 is index 2.
size_t IndexOf(UsbApi::Device device) {
  return reinterpret_cast<uintptr_t>(device) - 1;
}

}  // namespace

// The per-device vectors are sized once; every later index must be below the number of devices.
FakeUsb::FakeUsb(std::vector<Device> devices, int initResult)
    : m_initResult(initResult),
      m_devices(std::move(devices)),
      m_packets(m_devices.size()),
      m_written(m_devices.size()),
      m_answerers(m_devices.size()) {}

std::vector<std::string> FakeUsb::Log() const {
  std::lock_guard lock(m_mutex);
  return m_log;
}

void FakeUsb::ClearLog() {
  std::lock_guard lock(m_mutex);
  m_log.clear();
}

int FakeUsb::OpenHandles() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_handles.size());
}

int FakeUsb::GetDevicesCalls() const {
  std::lock_guard lock(m_mutex);
  return m_getDevicesCalls;
}

void FakeUsb::Feed(size_t index, const std::vector<std::string>& packets) {
  std::lock_guard lock(m_mutex);
  // Packets are appended as given, without splitting. The notify wakes HandleEvents so it retries
  // pending reads.
  m_packets[index].insert(m_packets[index].end(), packets.begin(), packets.end());
  m_changed.notify_all();
}

std::vector<std::string> FakeUsb::Written(size_t index) const {
  std::lock_guard lock(m_mutex);
  return m_written[index];
}

void FakeUsb::HoldWrites(bool hold) {
  std::lock_guard lock(m_mutex);
  // Releasing the hold notifies, so held writes complete at the next check.
  m_holdWrites = hold;
  m_changed.notify_all();
}

void FakeUsb::Unplug(size_t index) {
  std::lock_guard lock(m_mutex);
  // Only a mark: pending transfers end with NoDevice when HandleEvents next checks them.
  m_devices[index].gone = true;
  m_changed.notify_all();
}

void FakeUsb::Reenumerate(size_t index, const std::string& serial) {
  std::lock_guard lock(m_mutex);
  // Queued packets and the gone mark stay as they were, and no waiter is woken.
  ++m_devices[index].info.address;
  if (!serial.empty()) {
    m_devices[index].serial = serial;
  }
}

void FakeUsb::PlugBack(size_t index) {
  std::lock_guard lock(m_mutex);
  m_devices[index].gone = false;
  ++m_devices[index].info.address;
  // Clears packets queued before the unplug, so reads after the return see only new data.
  m_packets[index].clear();
  m_changed.notify_all();
}

void FakeUsb::Answer(size_t index, Answerer answerer) {
  std::lock_guard lock(m_mutex);
  m_answerers[index] = std::move(answerer);
}

// Caller holds m_mutex. Cuts the bytes into full packets and then always pushes the remainder,
// which may be empty. With a packet size of 64, 130 bytes give 64, 64 and 2, while 128 bytes give
// 64, 64 and a zero-length packet that ends the read.
void FakeUsb::FeedLocked(size_t index, const std::string& bytes) {
  const size_t packet = m_devices[index].endpoints.packetSize;
  size_t at = 0;
  for (; bytes.size() - at >= packet; at += packet) {
    m_packets[index].push_back(bytes.substr(at, packet));
  }
  m_packets[index].push_back(bytes.substr(at));
  m_changed.notify_all();
}

void FakeUsb::SetOpenResult(size_t index, int result) {
  std::lock_guard lock(m_mutex);
  m_devices[index].openResult = result;
}

int FakeUsb::TransfersInFlight() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_bulk.size());
}

std::string FakeUsb::NameOf(size_t index) const {
  return jxbridge::UsbIds::LinkName(m_devices[index].info.bus, m_devices[index].info.ports);
}

void FakeUsb::LogLocked(const std::string& entry) {
  m_log.push_back(entry);
}

// map::at throws for a handle that is closed or was never opened.
size_t FakeUsb::DeviceOf(Handle handle) const {
  return m_handles.at(reinterpret_cast<uintptr_t>(handle));
}

int FakeUsb::Init() {
  return m_initResult;
}

std::vector<UsbApi::Device> FakeUsb::GetDevices() {
  std::lock_guard lock(m_mutex);
  ++m_getDevicesCalls;
  std::vector<UsbApi::Device> devices;
  for (size_t i = 0; i < m_devices.size(); ++i) {
    if (!m_devices[i].gone) {
      // Index plus one, so no device is null. Each device handed out adds to m_referenced, and
      // UnrefDevice takes one away.
      devices.push_back(reinterpret_cast<UsbApi::Device>(i + 1));
      ++m_referenced;
    }
  }
  return devices;
}

void FakeUsb::UnrefDevice(UsbApi::Device) {
  std::lock_guard lock(m_mutex);
  --m_referenced;
}

int FakeUsb::GetDeviceInfo(UsbApi::Device device, DeviceInfo* info) {
  std::lock_guard lock(m_mutex);
  *info = m_devices[IndexOf(device)].info;
  return kSuccess;
}

int FakeUsb::GetEndpoints(UsbApi::Device device, Endpoints* endpoints) {
  std::lock_guard lock(m_mutex);
  *endpoints = m_devices[IndexOf(device)].endpoints;
  return kSuccess;
}

int FakeUsb::Open(UsbApi::Device device, Handle* handle) {
  std::lock_guard lock(m_mutex);
  const size_t index = IndexOf(device);
  // Logged before the checks, so failed opens appear in the log too.
  LogLocked("open " + NameOf(index).substr(4));
  const Device& fake = m_devices[index];
  if (fake.gone) {
    return kErrorNoDevice;
  }
  if (fake.openResult != kSuccess) {
    return fake.openResult;
  }
  // Handles are never reused, so a closed handle stays unknown to DeviceOf.
  const uintptr_t id = m_nextHandle++;
  m_handles.emplace(id, index);
  *handle = reinterpret_cast<Handle>(id);
  return kSuccess;
}

void FakeUsb::Close(Handle handle) {
  std::lock_guard lock(m_mutex);
  LogLocked("close " + NameOf(DeviceOf(handle)).substr(4));
  m_handles.erase(reinterpret_cast<uintptr_t>(handle));
}

int FakeUsb::GetString(Handle handle, uint8_t index, std::string* text) {
  std::chrono::microseconds time{0};
  {
    std::lock_guard lock(m_mutex);
    time = m_devices[DeviceOf(handle)].stringTime;
  }
  // Sleeps outside the lock so the event thread can go on. The device is looked up again
  // afterwards, so an unplug during the sleep makes the call fail.
  std::this_thread::sleep_for(time);
  std::lock_guard lock(m_mutex);
  const Device& device = m_devices[DeviceOf(handle)];
  if (device.gone) {
    return kErrorNoDevice;
  }
  *text = index == device.info.serialIndex    ? device.serial
          : index == device.info.productIndex ? device.product
                                              : std::string();
  return kSuccess;
}

int FakeUsb::KernelDriverActive(Handle handle, int) {
  std::lock_guard lock(m_mutex);
  return m_devices[DeviceOf(handle)].kernelDriver ? 1 : 0;
}

int FakeUsb::DetachKernelDriver(Handle handle, int interface) {
  std::lock_guard lock(m_mutex);
  LogLocked("detach " + std::to_string(interface));
  // Detach and attach flip the flag that KernelDriverActive reports.
  m_devices[DeviceOf(handle)].kernelDriver = false;
  return kSuccess;
}

int FakeUsb::AttachKernelDriver(Handle handle, int interface) {
  std::lock_guard lock(m_mutex);
  LogLocked("attach " + std::to_string(interface));
  m_devices[DeviceOf(handle)].kernelDriver = true;
  return kSuccess;
}

int FakeUsb::ClaimInterface(Handle handle, int interface) {
  std::lock_guard lock(m_mutex);
  LogLocked("claim " + std::to_string(interface));
  return m_devices[DeviceOf(handle)].claimResult;
}

int FakeUsb::ReleaseInterface(Handle, int interface) {
  std::lock_guard lock(m_mutex);
  LogLocked("release " + std::to_string(interface));
  return kSuccess;
}

int FakeUsb::ClearHalt(Handle handle, uint8_t endpoint) {
  std::lock_guard lock(m_mutex);
  char entry[16];
  std::snprintf(entry, sizeof entry, "clear %02X", endpoint);
  LogLocked(entry);
  // Clearing a halt fails only on a device that is gone.
  return m_devices[DeviceOf(handle)].gone ? kErrorNoDevice : kSuccess;
}

int FakeUsb::ControlOut(Handle handle, uint8_t requestType, uint8_t request, uint16_t value,
                        uint16_t index, unsigned) {
  std::lock_guard lock(m_mutex);
  char entry[40];
  // For example, type 0x40, request 0x02, value 2 and index 0 give "control 40 02 0002 0".
  std::snprintf(entry, sizeof entry, "control %02X %02X %04X %u", requestType, request, value,
                index);
  LogLocked(entry);
  const Device& device = m_devices[DeviceOf(handle)];
  if (device.gone) {
    return kErrorNoDevice;
  }
  // Request 0x00 returns the device's enableResult; every other request succeeds.
  return request == 0x00 ? device.enableResult : kSuccess;
}

int FakeUsb::SubmitBulk(Handle handle, uint8_t endpoint, unsigned char* buffer, int length,
                        Completion completion, Transfer* transfer) {
  std::lock_guard lock(m_mutex);
  const size_t index = DeviceOf(handle);
  if (m_devices[index].gone) {
    return kErrorNoDevice;
  }
  const uintptr_t id = m_nextTransfer++;
  // Bit 0x80 of the endpoint address marks an IN (device-to-host) endpoint. Only the buffer
  // pointer is stored, so the caller's buffer must outlive the completion.
  m_bulk.emplace(id, Bulk{index, (endpoint & 0x80) != 0, buffer, length, std::move(completion)});
  *transfer = reinterpret_cast<Transfer>(id);
  m_changed.notify_all();
  return kSuccess;
}

int FakeUsb::CancelTransfer(Transfer transfer) {
  std::lock_guard lock(m_mutex);
  const auto it = m_bulk.find(reinterpret_cast<uintptr_t>(transfer));
  if (it == m_bulk.end()) {
    // An unknown or already completed transfer gives NotFound. Cancelling only marks the transfer;
    // HandleEvents delivers it as Cancelled.
    return kErrorNotFound;
  }
  it->second.cancelled = true;
  m_changed.notify_all();
  return kSuccess;
}

bool FakeUsb::ReadyLocked(const Bulk& bulk, TransferStatus* status, int* actual) {
  *actual = 0;
  // The checks run in order: a cancel beats an unplug, and an unplug beats data.
  if (bulk.cancelled) {
    *status = TransferStatus::Cancelled;
    return true;
  }
  Device& device = m_devices[bulk.device];
  if (device.gone) {
    *status = TransferStatus::NoDevice;
    return true;
  }
  *status = TransferStatus::Completed;
  if (!bulk.in) {
    // A write completes whole unless writes are held, and it is recorded before the answerer sees
    // it.
    if (m_holdWrites) {
      return false;
    }
    const std::string transfer(reinterpret_cast<const char*>(bulk.buffer),
                               static_cast<size_t>(bulk.length));
    m_written[bulk.device].push_back(transfer);
    *actual = bulk.length;
    // Empty writes are never passed to the answerer.
    if (m_answerers[bulk.device] && !transfer.empty()) {
      if (const std::string answer = m_answerers[bulk.device](transfer); !answer.empty()) {
        FeedLocked(bulk.device, answer);
      }
    }
    return true;
  }
  std::deque<std::string>& packets = m_packets[bulk.device];
  // A read with nothing queued waits.
  if (packets.empty()) {
    return false;
  }
  // Takes only whole packets that fit. With a length of 100 and queued packets 64, 64 and 10, it
  // takes 64, stops because 128 > 100, and leaves the rest queued. With 64 and 10 queued, it takes
  // both (74), and the short one ends the transfer.
  while (!packets.empty() && *actual + static_cast<int>(packets.front().size()) <= bulk.length) {
    const std::string packet = std::move(packets.front());
    packets.pop_front();
    std::memcpy(bulk.buffer + *actual, packet.data(), packet.size());
    *actual += static_cast<int>(packet.size());
    if (packet.size() < device.endpoints.packetSize) {
      break;  // a short packet ends the transfer
    }
  }
  return true;
}

void FakeUsb::HandleEvents(unsigned timeoutMs) {
  std::vector<std::pair<Completion, std::pair<TransferStatus, int>>> done;
  {
    std::unique_lock lock(m_mutex);
    auto collect = [&] {
      // Removes every ready transfer in one pass, so several can complete in one call.
      for (auto it = m_bulk.begin(); it != m_bulk.end();) {
        TransferStatus status = TransferStatus::Error;
        int actual = 0;
        if (ReadyLocked(it->second, &status, &actual)) {
          done.emplace_back(std::move(it->second.completion), std::make_pair(status, actual));
          it = m_bulk.erase(it);
        } else {
          ++it;
        }
      }
      return !done.empty() || m_interrupted;
    };
    // The predicate is checked before any wait, so transfers already ready complete at once. On a
    // timeout, `done` may be empty.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), collect);
    // Resetting the flag makes an interrupt wake one call only. An interrupt sent before the call
    // is seen at once.
    m_interrupted = false;
  }
  // Completions run without the lock, so they may call back into the fake, for instance to submit
  // again.
  for (auto& [completion, outcome] : done) {
    completion(outcome.first, outcome.second);
  }
}

void FakeUsb::InterruptEvents() {
  std::lock_guard lock(m_mutex);
  // The flag stays set until a HandleEvents call consumes it.
  m_interrupted = true;
  m_changed.notify_all();
}

}  // namespace jxtest
