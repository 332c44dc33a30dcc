// Runs an Amplifier without sockets or threads: a virtual clock that tests advance, and a
// record of everything the amplifier sent and of its arrivals and departures.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "amplifier.h"
#include "amplifier_host.h"
#include "firmware_header.h"
#include "flash_memory.h"

namespace jxsim::testing {

using std::chrono::microseconds;
using std::chrono::milliseconds;

class FakeHost : public AmplifierHost {
 public:
  struct Sent {
    microseconds at{0};
    std::string bytes;
  };

  bool Appear(AmplifierMode mode, const DeviceStrings& strings) override {
    if (refuseAttach)
      return false;
    attached = true;
    serial = strings.serial;
    appearances.push_back(mode);
    return true;
  }
  void Disappear() override {
    attached = false;
    ++departures;
  }
  void Send(std::string_view bytes) override { sent.push_back({now, std::string(bytes)}); }
  void Schedule(microseconds delay, std::function<void()> task) override {
    tasks.push_back({now + delay, nextSequence++, std::move(task)});
  }
  void Changed() override { ++changes; }

  // Moves the clock on by `step`, running every task that falls due on the way.
  void Advance(microseconds step) {
    const microseconds until = now + step;
    for (;;) {
      auto next = tasks.end();
      for (auto it = tasks.begin(); it != tasks.end(); ++it) {
        if (it->due <= until && (next == tasks.end() || it->due < next->due ||
                                 (it->due == next->due && it->sequence < next->sequence))) {
          next = it;
        }
      }
      if (next == tasks.end())
        break;
      now = next->due;
      std::function<void()> task = std::move(next->task);
      tasks.erase(next);
      task();
    }
    now = until;
  }

  // Everything sent since the last call, joined.
  std::string Output() {
    std::string all;
    for (const Sent& s : sent)
      all += s.bytes;
    sent.clear();
    return all;
  }

  microseconds now{0};
  bool attached = false;
  bool refuseAttach = false;
  std::string serial;
  std::vector<AmplifierMode> appearances;
  int departures = 0;
  int changes = 0;
  std::vector<Sent> sent;

 private:
  struct Task {
    microseconds due;
    uint64_t sequence;
    std::function<void()> task;
  };
  std::vector<Task> tasks;
  uint64_t nextSequence = 0;
};

// Flash with the firmware header of the given version and, when `sign`, a valid signature.
inline FlashMemory FlashWithFirmware(const std::string& version, const std::string& date,
                                     const std::string& time, bool sign = true,
                                     uint8_t deviceCode = 0x83) {
  FlashMemory flash;
  if (!version.empty()) {
    flash.Program(FirmwareHeader::kAddress, FirmwareHeader::Build(version, date, time, "KT260"));
  }
  if (sign) {
    const uint8_t signature[2] = {0x3C, 0x5A};
    flash.Program(static_cast<uint32_t>(SignaturePageFor(deviceCode)) * 512 + 510, signature);
  }
  return flash;
}

inline AmplifierIdentity Kt260() {
  AmplifierIdentity identity;
  identity.model = "KT260";
  return identity;
}

}  // namespace jxsim::testing
