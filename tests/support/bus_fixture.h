// A temporary device bus served in-process, small test devices, and waits with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus_server.h"
#include "file_bytes.h"
#include "si_usbxp.h"
#include "temporary_bus.h"
#include "wait_until.h"

namespace jxtest {

// A device that hands every transfer to a function (on the server thread) and records them.
class ScriptedDevice : public jxsim::BusDevice {
 public:
  using Handler = std::function<void(std::string_view)>;
  explicit ScriptedDevice(Handler handler = {}) : m_handler(std::move(handler)) {}
  void OnTransfer(std::string_view bytes) override;
  std::vector<std::string> Transfers() const;

 private:
  Handler m_handler;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_transfers;
};

// Holds the server thread inside OnTransfer until released, so that the host's writes pile up.
class BlockingDevice : public jxsim::BusDevice {
 public:
  void OnTransfer(std::string_view bytes) override;
  void Release();
  bool IsBlocked() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_release = false;
  bool m_blocked = false;
};

// A private bus directory named by JX740_BUS_DIR, with a server on it.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Attaches a device that answers each transfer with the same bytes.
  std::shared_ptr<ScriptedDevice> AttachEcho(const std::string& name,
                                             const std::string& serial = "SER");
  std::shared_ptr<ScriptedDevice> AttachScripted(const std::string& name,
                                                 ScriptedDevice::Handler handler = {},
                                                 jxsim::DeviceStrings strings = {});

  // Lists the bus and returns the index of `name` (by its link name), -1 when not listed.
  int IndexOf(const std::string& link);
  // Lists the bus and opens `name`.
  SI_HANDLE OpenDevice(const std::string& name);
  // Every text of device `index` of the latest listing.
  std::string ProductString(uint32_t index, uint32_t option);

  // Reads until `count` bytes came or a read fails; returns what came.
  std::string ReadBytes(SI_HANDLE handle, size_t count);

  std::unique_ptr<TemporaryBus> m_temporaryBus;
  std::filesystem::path m_root;  // the private directory
  std::filesystem::path m_bus;   // the bus directory inside it
  std::unique_ptr<jxsim::BusServer> m_server;
  std::vector<SI_HANDLE> m_open;  // closed at tear-down
};

// A listening SOCK_SEQPACKET socket bound by hand, for files no server of ours would make.
class RawListener {
 public:
  explicit RawListener(const std::filesystem::path& path);
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

 private:
  int m_fd = -1;
};

// A device served by hand, below the bus server, for what the server never does: a message
// longer than 4 KiB, or a close at the exact moment a test chooses.
class RawDevice {
 public:
  RawDevice(const std::filesystem::path& bus, const std::string& name);
  ~RawDevice();
  RawDevice(const RawDevice&) = delete;
  RawDevice& operator=(const RawDevice&) = delete;

  // Takes the connection of a host that has opened the device; false when none is waiting.
  bool Accept();
  // One message to the host, whole.
  void Send(std::string_view bytes);
  // Closes the host's connection without reading what the host wrote.
  void CloseConnection();

 private:
  int m_listenFd = -1;
  int m_connectionFd = -1;
};

}  // namespace jxtest
