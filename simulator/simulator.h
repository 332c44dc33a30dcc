// Virtual amplifiers hosted on a face (the device bus, emulated USB): the in-process
// interface that jx740-sim, the tests and the benchmarks use.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "amplifier_types.h"

namespace jxsim {

class DeviceFace;

// Any number of virtual amplifiers served on one face (the device bus, emulated USB).
// Thread-safe.
class Simulator {
 public:
  // Serves `busDirectory` (created 0700 when missing). Throws std::runtime_error when the
  // directory cannot be served. `stateDirectory`, when given, keeps each amplifier's flash,
  // settings and identity across runs.
  explicit Simulator(std::filesystem::path busDirectory,
                     std::optional<std::filesystem::path> stateDirectory = std::nullopt);
  // Serves on `face` instead, which it owns from now on.
  explicit Simulator(std::unique_ptr<DeviceFace> face,
                     std::optional<std::filesystem::path> stateDirectory = std::nullopt);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Plugs in a new amplifier, or plugs an unplugged one in again under its name (then
  // only the name counts and it comes back by the restart rule). False with a reason for
  // a bad name, a name in use, an unreadable HEX file.
  // With a state directory, an amplifier stored under the name is restored from it and the
  // other options (timings aside) are not used.
  bool Plug(const AmplifierOptions& options, std::string* error = nullptr);
  // Takes it off the bus; it keeps its flash and settings and can be plugged in again.
  bool Unplug(const std::string& name);
  bool SetFault(const std::string& name, const AmplifierFault& fault);
  bool SetTimings(const std::string& name, const AmplifierTimings& timings);

  std::vector<AmplifierStatus> List() const;
  std::optional<AmplifierStatus> Status(const std::string& name) const;
  // The amplifier's flash (126 pages of 512 bytes).
  std::optional<std::vector<uint8_t>> Flash(const std::string& name) const;
  // Host transfers the amplifier received, and host connections ever accepted.
  int TransfersReceived(const std::string& name) const;
  int ConnectionsAccepted(const std::string& name) const;

  // Waits up to `timeout` until the amplifier is in `mode` (tests wait with a deadline).
  bool WaitForMode(const std::string& name, AmplifierMode mode, milliseconds timeout) const;

  // Called for every attach, detach, mode switch and (when verbose) every transfer, on the
  // server thread; jx740-sim prints these lines.
  void SetEventSink(std::function<void(const std::string& line)> sink, bool verbose);

  // The bus directory served; empty when the simulator serves another face.
  const std::filesystem::path& BusDirectory() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace jxsim
