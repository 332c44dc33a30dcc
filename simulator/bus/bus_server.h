// Serves devices on the device bus: for each attached device a NAME.json and a listening
// NAME.sock (SOCK_SEQPACKET) in the bus directory. Everything runs on one server thread:
// connections, the devices' transfer handlers and the timers they post.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "device_face.h"

namespace jxsim {

// A device served on the bus.
using BusDevice = HostedDevice;

// Where the bus is: $JX740_BUS_DIR when not empty, else $XDG_RUNTIME_DIR/jx740-bus when that is
// an absolute path, else /tmp/jx740-bus-<uid>.
std::filesystem::path DefaultBusDirectory();

class BusServer : public DeviceFace {
 public:
  // Creates the directory (mode 0700) when missing and starts the server thread. Throws
  // std::runtime_error when the directory cannot be used.
  explicit BusServer(std::filesystem::path directory);
  // Detaches every device and stops the thread.
  ~BusServer() override;
  BusServer(const BusServer&) = delete;
  BusServer& operator=(const BusServer&) = delete;

  const std::filesystem::path& Directory() const;

  // Attaches a device: writes NAME.json atomically, then publishes NAME.sock. Returns false
  // (with a reason in *error) for an invalid name, a name in use by this server, a live
  // socket of another server under that name, or a file-system failure. A socket left
  // behind by a server that is gone is removed and replaced. Any thread.
  bool Attach(const std::string& name, const DeviceStrings& strings,
              std::shared_ptr<BusDevice> device, std::string* error = nullptr) override;

  // Detaches: unlinks NAME.sock, then NAME.json, then closes the device's connections.
  // Harmless for an unknown name. Any thread, including the server thread.
  void Detach(const std::string& name) override;

  bool IsAttached(const std::string& name) const;

  // Sends device output (1 to 4096 bytes) as one message to every open connection of the
  // device. Each connection queues at most 1 MiB that the host has not taken; the oldest
  // messages go beyond that. Longer output is cut into messages of 4096 bytes. A host whose
  // connect() has returned but whose connection the server thread has not taken yet (see
  // ConnectionsAccepted) does not get it. Any thread.
  void Send(const std::string& name, std::string_view bytes) override;

  // Runs `task` on the server thread after `delay` (0: as soon as possible). Tasks posted
  // with the same delay run in the order they were posted. Any thread.
  void Post(std::chrono::microseconds delay, std::function<void()> task) override;

  // Number of connections accepted for the device since it was attached (tests use it to see
  // that a device was or was not opened), and the number open now.
  int ConnectionsAccepted(const std::string& name) const override;
  int ConnectionsOpen(const std::string& name) const;

  // Bytes of the device's output held by the server for its connections and not yet taken by
  // their sockets (at most 1 MiB per connection). 0 once every host has been handed everything.
  size_t QueuedOutput(const std::string& name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace jxsim
