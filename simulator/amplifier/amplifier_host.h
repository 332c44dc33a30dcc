// What the amplifier's state machine needs from whatever runs it: a place on the bus, a
// way to send output and a clock. The bus adapter implements it on the bus server; the
// tests implement it with a virtual clock.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "amplifier_types.h"
#include "device_strings.h"

namespace jxsim {

class AmplifierHost {
 public:
  virtual ~AmplifierHost() = default;
  // Attaches the amplifier under its name with these strings; false when that failed
  // (the amplifier then stays away).
  virtual bool Appear(AmplifierMode mode, const DeviceStrings& strings) = 0;
  // Detaches it; its connections close.
  virtual void Disappear() = 0;
  // One device-to-host transfer to every open connection.
  virtual void Send(std::string_view bytes) = 0;
  // Runs `task` after `delay`; tasks with the same delay run in the order given.
  virtual void Schedule(std::chrono::microseconds delay, std::function<void()> task) = 0;
  // Flash, power-on settings or identity changed (so that they can be saved).
  virtual void Changed() {}
  // One host transfer arrived (for the transfer log).
  virtual void Received(std::string_view /*bytes*/) {}
};

}  // namespace jxsim
