// Where a simulator serves its devices: the device bus, or an emulated USB bus. Each face runs
// every device's transfers and every task posted to it on one thread of its own, so a device
// needs no locks of its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "device_strings.h"

namespace jxsim {

// The device's side of the conversation. Called on the face's thread only.
class HostedDevice {
 public:
  virtual ~HostedDevice() = default;
  // One host-to-device transfer, 1 to 4096 bytes.
  virtual void OnTransfer(std::string_view bytes) = 0;
};

class DeviceFace {
 public:
  virtual ~DeviceFace() = default;
  // Makes the device appear to hosts under `name` with these strings. False with a reason
  // when it cannot (a name in use, the face's files failing). Any thread.
  virtual bool Attach(const std::string& name, const DeviceStrings& strings,
                      std::shared_ptr<HostedDevice> device, std::string* error = nullptr) = 0;
  // Takes it away; hosts that have it open see it gone. Harmless for an unknown name. Any
  // thread, including the face's.
  virtual void Detach(const std::string& name) = 0;
  // Device output to the hosts that have the device open. Any thread.
  virtual void Send(const std::string& name, std::string_view bytes) = 0;
  // Runs `task` on the face's thread after `delay`; tasks with the same delay run in the order
  // they were posted. Any thread.
  virtual void Post(std::chrono::microseconds delay, std::function<void()> task) = 0;
  // How many times hosts have opened the device since it was attached.
  virtual int ConnectionsAccepted(const std::string& name) const = 0;
};

}  // namespace jxsim
