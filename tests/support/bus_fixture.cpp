/*
 * Test devices and a fixture for driving a BusServer on a temporary bus through the SI_ bridge
 * calls. ScriptedDevice records each transfer and passes it to a handler, and BlockingDevice holds
 * the server thread until Release. BusTest creates the bus and server in SetUp, lists and opens
 * devices, and in TearDown closes every handle it opened before the server and the bus go away.
 * RawListener and RawDevice use sockets directly, below the server.
 */
#include "bus_fixture.h"

#include "bus_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace jxtest {

void ScriptedDevice::OnTransfer(std::string_view bytes) {
  {
    std::lock_guard lock(m_mutex);
    m_transfers.emplace_back(bytes);
  }
  // The handler runs after the lock is released, so a handler that calls Transfers() does not
  // deadlock on the non-recursive mutex.
  if (m_handler) {
    m_handler(bytes);
  }
}

std::vector<std::string> ScriptedDevice::Transfers() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy, so the caller can go through it while new transfers are still being recorded.
  return m_transfers;
}

void BlockingDevice::OnTransfer(std::string_view) {
  std::unique_lock lock(m_mutex);
  m_blocked = true;
  // m_release is never reset, so after one Release every later transfer passes straight through.
  m_released.wait(lock, [this] { return m_release; });
  // IsBlocked is true only while a transfer is held inside the wait.
  m_blocked = false;
}

void BlockingDevice::Release() {
  std::lock_guard lock(m_mutex);
  m_release = true;
  m_released.notify_all();
}

bool BlockingDevice::IsBlocked() const {
  std::lock_guard lock(m_mutex);
  return m_blocked;
}

void BusTest::SetUp() {
  m_temporaryBus = std::make_unique<TemporaryBus>();
  m_root = m_temporaryBus->Root();
  m_bus = m_temporaryBus->Path();
  m_server = std::make_unique<jxsim::BusServer>(m_bus);
  // The same 1000 ms read and write time-outs apply to every test, and they are set after the
  // server is up.
  ASSERT_EQ(SI_SetTimeouts(1000, 1000), SI_SUCCESS);
}

void BusTest::TearDown() {
  // Handles are closed first, then the server is destroyed, then the bus directory it served.
  for (SI_HANDLE handle : m_open) {
    SI_Close(handle);
  }
  m_server.reset();
  m_temporaryBus.reset();
}

std::shared_ptr<ScriptedDevice> BusTest::AttachEcho(const std::string& name,
                                                    const std::string& serial) {
  jxsim::DeviceStrings strings;
  strings.serial = serial;
  // The echo handler keeps a raw pointer, which stays valid only while m_server owns the server.
  jxsim::BusServer* server = m_server.get();
  return AttachScripted(
      name, [server, name](std::string_view bytes) { server->Send(name, bytes); }, strings);
}

std::shared_ptr<ScriptedDevice> BusTest::AttachScripted(const std::string& name,
                                                        ScriptedDevice::Handler handler,
                                                        jxsim::DeviceStrings strings) {
  auto device = std::make_shared<ScriptedDevice>(std::move(handler));
  std::string error;
  // A failed Attach is only EXPECTed, so the device is returned either way and the test carries
  // on.
  EXPECT_TRUE(m_server->Attach(name, strings, device, &error)) << error;
  return device;
}

int BusTest::IndexOf(const std::string& link) {
  uint32_t count = 0;
  EXPECT_EQ(SI_GetNumDevices(&count), SI_SUCCESS);
  for (uint32_t i = 0; i < count; ++i) {
    if (ProductString(i, SI_RETURN_LINK_NAME) == link) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

SI_HANDLE BusTest::OpenDevice(const std::string& name) {
  const int index = IndexOf(name);
  EXPECT_GE(index, 0) << name << " is not listed";
  // Counted before SI_Open, so the wait below can see the connection that this open adds.
  const int accepted = m_server ? m_server->ConnectionsAccepted(name) : 0;
  SI_HANDLE handle = nullptr;
  EXPECT_EQ(SI_Open(static_cast<uint32_t>(index), &handle), SI_SUCCESS);
  if (handle != nullptr) {
    m_open.push_back(handle);
  }
  // Output goes to the connections the server has taken; one it has not taken yet would miss
  // what a test makes the device send next.
  if (m_server && m_server->IsAttached(name)) {
    EXPECT_TRUE(WaitUntil([&] { return m_server->ConnectionsAccepted(name) > accepted; }));
  }
  return handle;
}

std::string BusTest::ProductString(uint32_t index, uint32_t option) {
  char buffer[SI_MAX_DEVICE_STRLEN] = {};
  if (SI_GetProductString(index, buffer, sizeof buffer, option) != SI_SUCCESS) {
    return "<failed>";
  }
  return buffer;
}

std::string BusTest::ReadBytes(SI_HANDLE handle, size_t count) {
  std::string result;
  std::vector<char> buffer(SI_MAX_READ_SIZE);
  while (result.size() < count) {
    uint32_t got = 0;
    const SI_STATUS status = SI_Read(
        handle, buffer.data(),
        static_cast<uint32_t>(std::min(buffer.size(), count - result.size())), &got, nullptr);
    if (status != SI_SUCCESS) {
      break;
    }
    result.append(buffer.data(), got);
  }
  return result;
}

RawListener::RawListener(const std::filesystem::path& path) {
  m_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path longer than sun_path is cut short, which leaves room for the terminating zero that the
  // zeroed address already holds.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The backlog is 8 and nothing here ever accepts, so hosts that connect stay queued.
  EXPECT_EQ(::listen(m_fd, 8), 0);
}

RawListener::~RawListener() {
  ::close(m_fd);
}

RawDevice::RawDevice(const std::filesystem::path& bus, const std::string& name) {
  jxsim::DeviceStrings strings;
  strings.serial = "RAW";
  std::string error;
  // Publish returns the listening descriptor, or a negative value with the reason in `error`.
  m_listenFd = jxsim::BusFiles::Publish(bus, name, strings, &error);
  EXPECT_GE(m_listenFd, 0) << error;
}

RawDevice::~RawDevice() {
  CloseConnection();
  if (m_listenFd >= 0) {
    ::close(m_listenFd);
  }
}

bool RawDevice::Accept() {
  // Any earlier connection is closed first, so one RawDevice holds at most one host connection.
  CloseConnection();
  m_connectionFd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  return m_connectionFd >= 0;
}

void RawDevice::Send(std::string_view bytes) {
  // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that
  // would end the test process.
  EXPECT_EQ(::send(m_connectionFd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

void RawDevice::CloseConnection() {
  if (m_connectionFd >= 0) {
    ::close(m_connectionFd);
    // Reset to -1, so a later call from Accept or the destructor does not close the descriptor
    // again.
    m_connectionFd = -1;
  }
}

}  // namespace jxtest
