/*
 * Emulates one device's usbfs node for umockdev. Ioctls that preloaded programs make on the node
 * arrive through the handler's handle-ioctl signal and are answered from a BridgeChip. Control
 * URBs finish at once, bulk OUT data goes to the sink, and bulk IN URBs wait in m_reads until the
 * chip has input. Finished URBs wait per client in m_done until reaped, and a pseudo-terminal's
 * flow state stands in for the node's poll readiness. m_mutex guards all state: each signal
 * handler and public method takes it, and the *Locked methods expect it held.
 */
#include "usbfs_device.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace jxsim {

namespace {

// What this emulated usbfs offers: one URB per transfer of any length, zero-length packets,
// and URBs reaped after the device has gone (so that reads in flight end as NO_DEVICE).
constexpr uint32_t kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// The setup packet that leads every control URB's buffer is 8 bytes long.
constexpr std::size_t kSetupSize = 8;

std::size_t ArgumentSize(unsigned long request) {
  // Reads the argument size that the _IOC macros encode in the request number; a request declared
  // with a 4-byte type gives 4.
  return (request >> _IOC_SIZESHIFT) & _IOC_SIZEMASK;
}

// The client's memory behind the ioctl's argument, or nothing when it cannot be read.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length) {
  GError* error = nullptr;
  UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
  // The error is dropped and reported as a null result, which callers turn into EFAULT.
  if (error != nullptr) {
    g_error_free(error);
    return nullptr;
  }
  return resolved;
}

usbdevfs_urb* UrbOf(UMockdevIoctlData* data) {
  // The data of a resolved URB argument holds the client's usbdevfs_urb as copied into this
  // process.
  return reinterpret_cast<usbdevfs_urb*>(data->data);
}

}  // namespace

UsbfsDevice::UsbfsDevice(DeviceStrings strings, TransferSink sink)
    : m_handler(umockdev_ioctl_base_new()), m_sink(std::move(sink)), m_chip(std::move(strings)) {
  // Each signal goes to a static trampoline with this object as user data; the destructor
  // disconnects them by that same pointer.
  g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&UsbfsDevice::OnIoctl), this);
  g_signal_connect(m_handler, "client-connected", G_CALLBACK(&UsbfsDevice::OnConnected), this);
  g_signal_connect(m_handler, "client-vanished", G_CALLBACK(&UsbfsDevice::OnVanished), this);
  char name[256] = {};
  // The terminal pair is used only for its flow state, which UpdateReadyLocked toggles; raw mode
  // keeps the line discipline from acting on anything.
  if (::openpty(&m_terminal, &m_terminalSide, name, nullptr, nullptr) == 0) {
    ::fcntl(m_terminal, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_terminalSide, F_SETFD, FD_CLOEXEC);
    termios raw{};
    ::tcgetattr(m_terminalSide, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_terminalSide, TCSANOW, &raw);
    m_terminalName = name;
    std::lock_guard lock(m_mutex);
    UpdateReadyLocked();
  }
}

UsbfsDevice::~UsbfsDevice() {
  // Signals are disconnected first so that no handler runs while the object is torn down. Then
  // every URB still parked or finished drops its references.
  g_signal_handlers_disconnect_by_data(m_handler, this);
  std::lock_guard lock(m_mutex);
  for (Urb& urb : m_reads) {
    Release(urb);
  }
  for (auto& [client, done] : m_done) {
    for (Urb& urb : done) {
      Release(urb);
    }
  }
  g_object_unref(m_handler);
  for (const int fd : {m_terminalSide, m_terminal}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

std::string UsbfsDevice::SysfsDescriptors() const {
  std::lock_guard lock(m_mutex);
  return m_chip.SysfsDescriptors();
}

int UsbfsDevice::Opens() const {
  std::lock_guard lock(m_mutex);
  return m_opens;
}

std::vector<std::string> UsbfsDevice::TakeRequests() {
  std::lock_guard lock(m_mutex);
  // Returns the log oldest first and empties it.
  std::vector<std::string> taken(m_requests.begin(), m_requests.end());
  m_requests.clear();
  return taken;
}

void UsbfsDevice::NoteLocked(std::string request) {
  // The log keeps at most 1000 entries, so the 1001st note evicts the oldest one.
  if (m_requests.size() == 1000) {
    m_requests.pop_front();
  }
  m_requests.push_back(std::move(request));
}

void UsbfsDevice::Queue(std::string_view bytes) {
  std::lock_guard lock(m_mutex);
  // Data sent to a device that is gone is dropped.
  if (m_gone) {
    return;
  }
  m_chip.Queue(bytes);
  // New input may complete bulk IN reads that are already parked.
  FillReadsLocked();
}

void UsbfsDevice::Unplug() {
  std::lock_guard lock(m_mutex);
  m_gone = true;
  // As the kernel ends the URBs of a device that went away.
  while (!m_reads.empty()) {
    Urb urb = m_reads.front();
    m_reads.pop_front();
    FinishLocked(urb, -ESHUTDOWN, {}, 0);
  }
  // A hung-up terminal polls as a usbfs file of a removed device does: an error, on which
  // libusb reaps what is left and ends the device's transfers.
  if (m_terminal >= 0) {
    ::tcflow(m_terminalSide, TCOON);
    ::close(m_terminal);
    ::close(m_terminalSide);
    // Marked closed so that UpdateReadyLocked and the destructor leave these descriptors alone.
    m_terminal = -1;
    m_terminalSide = -1;
  }
}

int UsbfsDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  static_cast<UsbfsDevice*>(self)->Handle(client);
  // Every ioctl is reported as handled, including the ones answered with ENOTTY.
  return TRUE;
}

void UsbfsDevice::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, void* self) {
  auto* device = static_cast<UsbfsDevice*>(self);
  std::lock_guard lock(device->m_mutex);
  // Each client connection counts as one open.
  ++device->m_opens;
}

void UsbfsDevice::OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* device = static_cast<UsbfsDevice*>(self);
  std::lock_guard lock(device->m_mutex);
  // A closed node releases its interface and its URBs, as closing a usbfs file does.
  if (device->m_claimedBy == client) {
    device->m_claimedBy = nullptr;
  }
  for (auto it = device->m_reads.begin(); it != device->m_reads.end();) {
    if (it->client == client) {
      Release(*it);
      it = device->m_reads.erase(it);
    } else {
      ++it;
    }
  }
  if (auto done = device->m_done.find(client); done != device->m_done.end()) {
    for (Urb& urb : done->second) {
      Release(urb);
    }
    device->m_done.erase(done);
  }
  // Dropping this client's finished URBs may leave none waiting, and the terminal's output then
  // stops again.
  device->UpdateReadyLocked();
}

void UsbfsDevice::Handle(UMockdevIoctlClient* client) {
  // The reply is worked out under the lock, and complete() is called only after the lock is
  // released.
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::pair<long, int> result;
  {
    std::lock_guard lock(m_mutex);
    result = HandleLocked(client, request, arg);
  }
  umockdev_ioctl_client_complete(client, result.first, result.second);
}

std::pair<long, int> UsbfsDevice::HandleLocked(UMockdevIoctlClient* client, unsigned long request,
                                               UMockdevIoctlData* arg) {
  constexpr std::pair<long, int> kDone{0, 0};
  auto failed = [](int error) { return std::pair<long, int>{-1, error}; };
  // Reaping what finished before the device went stays possible, as on a real bus.
  if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
    return ReapLocked(client, arg);
  }
  if (m_gone) {
    return failed(ENODEV);
  }
  UMockdevIoctlData* data = nullptr;
  // Fixed-size arguments are resolved up front from the size in the request number. SUBMITURB
  // resolves its URB and buffer itself, because those must stay held until they are reaped.
  if (const std::size_t size = ArgumentSize(request); size > 0 && request != USBDEVFS_SUBMITURB) {
    data = Resolve(arg, 0, size);
    if (data == nullptr) {
      return failed(EFAULT);
    }
  }
  // The resolved argument is the caller's until complete() has written it back.
  struct Unref {
    UMockdevIoctlData* data;
    ~Unref() {
      if (data != nullptr)
        g_object_unref(data);
    }
  } unref{data};
  // Reads the argument as an unsigned number, for requests whose argument is an interface or an
  // endpoint.
  auto number = [&] { return *reinterpret_cast<unsigned*>(data->data); };

  switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
      std::memcpy(data->data, &kCapabilities, sizeof kCapabilities);
      return kDone;
    case USBDEVFS_GETDRIVER: {
      auto* driver = reinterpret_cast<usbdevfs_getdriver*>(data->data);
      // Only interface 0 exists; ENODATA means no kernel driver is bound to it.
      if (driver->interface != 0 || !m_chip.DriverBound()) {
        return failed(ENODATA);
      }
      std::strncpy(driver->driver, BridgeChip::kKernelDriver, sizeof driver->driver - 1);
      return kDone;
    }
    case USBDEVFS_IOCTL: {
      auto* command = reinterpret_cast<usbdevfs_ioctl*>(data->data);
      if (command->ifno != 0) {
        return failed(EINVAL);
      }
      // DISCONNECT unbinds the chip's kernel driver and CONNECT binds it again; binding is refused
      // with EBUSY while a client holds the interface.
      if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (!m_chip.DriverBound()) {
          return failed(ENODATA);
        }
        m_chip.SetDriverBound(false);
        NoteLocked("detach-driver");
        return kDone;
      }
      if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        if (m_claimedBy != nullptr) {
          return failed(EBUSY);
        }
        m_chip.SetDriverBound(true);
        NoteLocked("attach-driver");
        return kDone;
      }
      return failed(ENOTTY);
    }
    case USBDEVFS_CLAIMINTERFACE:
      if (number() != 0) {
        return failed(ENOENT);
      }
      // A claim fails while the kernel driver is bound or another client holds the interface; the
      // same client claiming again succeeds.
      if (m_chip.DriverBound() || (m_claimedBy != nullptr && m_claimedBy != client)) {
        return failed(EBUSY);
      }
      m_claimedBy = client;
      NoteLocked("claim 0");
      return kDone;
    case USBDEVFS_RELEASEINTERFACE:
      // Only the claiming client may release the interface.
      if (number() != 0 || m_claimedBy != client) {
        return failed(EINVAL);
      }
      m_claimedBy = nullptr;
      NoteLocked("release 0");
      return kDone;
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP: {
      const unsigned endpoint = number();
      char text[32];
      std::snprintf(text, sizeof text, "clear-halt %02x", endpoint);
      NoteLocked(text);
      // The request is logged whatever the endpoint, but only the two bulk endpoints accept it.
      return endpoint == BridgeChip::kBulkIn || endpoint == BridgeChip::kBulkOut ? kDone
                                                                                 : failed(ENOENT);
    }
    // Accepted without any effect on the chip.
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_RESET:
      return kDone;
    case USBDEVFS_SUBMITURB:
      return SubmitLocked(client, arg);
    case USBDEVFS_DISCARDURB: {
      // The argument is the URB's address in the client, matched against client_addr among this
      // client's parked reads.
      const unsigned long address = *reinterpret_cast<unsigned long*>(arg->data);
      for (auto it = m_reads.begin(); it != m_reads.end(); ++it) {
        if (it->client == client && it->urb->client_addr == address) {
          Urb urb = *it;
          m_reads.erase(it);
          // A discarded read finishes with -ENOENT and is reaped like any other URB.
          FinishLocked(urb, -ENOENT, {}, 0);
          return kDone;
        }
      }
      return failed(EINVAL);  // finished already: the caller reaps it as it is
    }
    default:
      return failed(ENOTTY);
  }
}

std::pair<long, int> UsbfsDevice::SubmitLocked(UMockdevIoctlClient* client,
                                               UMockdevIoctlData* arg) {
  // The resolved URB and buffer keep their references in the Urb until it is reaped or released;
  // each failure path releases them.
  Urb urb;
  urb.client = client;
  urb.urb = Resolve(arg, 0, sizeof(usbdevfs_urb));
  if (urb.urb == nullptr) {
    return {-1, EFAULT};
  }
  const usbdevfs_urb request = *UrbOf(urb.urb);
  // Negative lengths and buffers above 1 MiB (1 << 20 bytes) are refused with EINVAL.
  if (request.buffer_length < 0 || request.buffer_length > (1 << 20)) {
    Release(urb);
    return {-1, EINVAL};
  }
  if (request.buffer_length > 0) {
    // The buffer is resolved through the URB's buffer pointer field, so data written into it here
    // reaches the client when the URB is reaped.
    urb.buffer = Resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                         static_cast<std::size_t>(request.buffer_length));
    if (urb.buffer == nullptr) {
      Release(urb);
      return {-1, EFAULT};
    }
  }
  const std::string_view bytes =
      urb.buffer == nullptr ? std::string_view()
                            : std::string_view(reinterpret_cast<const char*>(urb.buffer->data),
                                               static_cast<std::size_t>(request.buffer_length));
  // On endpoint 0 the first 8 bytes are the setup packet, and bit 7 of its first byte marks a
  // device-to-host request.
  if (request.type == USBDEVFS_URB_TYPE_CONTROL && request.endpoint == 0) {
    if (bytes.size() < kSetupSize) {
      Release(urb);
      return {-1, EINVAL};
    }
    const std::string_view setup = bytes.substr(0, kSetupSize);
    const bool in = (static_cast<uint8_t>(setup[0]) & 0x80) != 0;
    NoteLocked(BridgeChip::Describe(setup));
    BridgeChip::ControlResult result =
        m_chip.Control(setup, in ? std::string_view() : bytes.substr(kSetupSize));
    // For IN, the length is that of the chip's reply; for OUT, it is the data after the setup, so
    // a 12-byte buffer gives 4. A stall reports 0 bytes with -EPIPE.
    const int actual = static_cast<int>(in ? result.data.size() : bytes.size() - kSetupSize);
    FinishLocked(urb, result.stalled ? -EPIPE : 0, result.data, result.stalled ? 0 : actual);
    return {0, 0};
  }
  // Only bulk URBs on the chip's two bulk endpoints get past this point.
  if (request.type != USBDEVFS_URB_TYPE_BULK ||
      (request.endpoint != BridgeChip::kBulkIn && request.endpoint != BridgeChip::kBulkOut)) {
    Release(urb);
    return {-1, ENOENT};
  }
  if (m_claimedBy != client) {
    Release(urb);
    return {-1, EINVAL};  // usbfs wants the interface of the endpoint claimed
  }
  // Bulk OUT finishes at once with its whole length. Any whole transfers the chip yields go to the
  // sink while this lock is still held.
  if (request.endpoint == BridgeChip::kBulkOut) {
    std::vector<std::string> transfers =
        m_chip.BulkOut(bytes, (request.flags & USBDEVFS_URB_ZERO_PACKET) != 0);
    FinishLocked(urb, 0, {}, request.buffer_length);
    if (!transfers.empty()) {
      m_sink(std::move(transfers));
    }
    return {0, 0};
  }
  // Bulk IN waits in submission order and may complete right away if input is already queued.
  m_reads.push_back(urb);
  FillReadsLocked();
  return {0, 0};
}

void UsbfsDevice::FillReadsLocked() {
  // Reads finish oldest first while input remains, each taking at most its buffer length.
  while (!m_reads.empty() && m_chip.HasInput()) {
    Urb urb = m_reads.front();
    m_reads.pop_front();
    const std::size_t capacity = static_cast<std::size_t>(UrbOf(urb.urb)->buffer_length);
    const std::optional<std::string> data = m_chip.TakeIn(capacity);
    // An empty optional finishes the read with no data and an actual length of 0.
    FinishLocked(urb, 0, data.value_or(std::string()), static_cast<int>(data ? data->size() : 0));
  }
}

void UsbfsDevice::FinishLocked(Urb urb, int status, std::string_view inData, int actual) {
  usbdevfs_urb* raw = UrbOf(urb.urb);
  raw->status = status;
  raw->actual_length = actual;
  if (!inData.empty() && urb.buffer != nullptr) {
    // A control request's data follows its setup packet.
    const std::size_t at = raw->type == USBDEVFS_URB_TYPE_CONTROL ? kSetupSize : 0;
    // Control data is placed after the setup packet and capped to the room past it; a 64-byte
    // control buffer has room for 56.
    const std::size_t room = static_cast<std::size_t>(urb.buffer->data_len) - at;
    std::memcpy(urb.buffer->data + at, inData.data(), std::min(room, inData.size()));
  }
  // The URB joins its own client's finished list in finish order.
  m_done[urb.client].push_back(urb);
  UpdateReadyLocked();
}

void UsbfsDevice::UpdateReadyLocked() {
  if (m_terminal < 0) {
    return;
  }
  bool waiting = false;
  for (const auto& [client, done] : m_done) {
    // The node counts as ready when any client has a finished URB waiting.
    waiting = waiting || !done.empty();
  }
  // tcflow is called only when the state changes.
  if (waiting != m_ready) {
    // Stopped output leaves the terminal no room to write: not writable for poll.
    ::tcflow(m_terminalSide, waiting ? TCOON : TCOOFF);
    m_ready = waiting;
  }
}

std::pair<long, int> UsbfsDevice::ReapLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  auto done = m_done.find(client);
  if (done == m_done.end() || done->second.empty()) {
    // With nothing to reap, the answer is EAGAIN while the device is present and ENODEV after
    // Unplug.
    return {-1, m_gone ? ENODEV : EAGAIN};
  }
  // The argument is a pointer-sized slot in the client, which receives the URB's address.
  UMockdevIoctlData* pointer = Resolve(arg, 0, sizeof(void*));
  if (pointer == nullptr) {
    return {-1, EFAULT};
  }
  Urb urb = done->second.front();
  done->second.pop_front();
  // The caller's pointer is set to its URB, which is written back with its buffer.
  umockdev_ioctl_data_set_ptr(pointer, 0, urb.urb);
  g_object_unref(pointer);
  // Only this object's references are dropped here, after set_ptr has taken the URB.
  Release(urb);
  UpdateReadyLocked();
  return {0, 0};
}

void UsbfsDevice::Release(Urb& urb) {
  if (urb.buffer != nullptr) {
    g_object_unref(urb.buffer);
  }
  if (urb.urb != nullptr) {
    g_object_unref(urb.urb);
  }
  // Resetting to an empty Urb keeps a second Release from unreffing again.
  urb = Urb{};
}

}  // namespace jxsim
