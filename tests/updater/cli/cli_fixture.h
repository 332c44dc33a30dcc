// Virtual amplifiers on a private device bus for the command-line updater's tests, and a
// listener that keeps what the engine reported.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "firmware_file.h"
#include "simulator.h"
#include "temporary_bus.h"
#include "update_event.h"

namespace jx::test {

inline constexpr const char* kBuiltInVersion = "2025.02.20.1138";
inline constexpr const char* kOlder = "2024.06.11.0900";

// Everything the engine reported, readable from the test's thread while it runs.
class RecordingListener : public update::UpdateListener {
 public:
  void OnEvent(const update::UpdateEvent& event) override;
  void OnAttempt(const update::AttemptRecord& record) override;
  // Whether an event of `phase` came for `link`.
  bool Saw(const std::string& link, update::Phase phase) const;
  // "result/step" of each attempt of `link`, in order.
  std::vector<std::string> Attempts(const std::string& link) const;
  // The events of `link` of `phase`, in order.
  std::vector<update::UpdateEvent> Events(const std::string& link, update::Phase phase) const;
  // The message of the last event of `phase` for `link` (empty when none came).
  std::string Message(const std::string& link, update::Phase phase) const;

 private:
  mutable std::mutex m_lock;
  std::vector<update::UpdateEvent> m_events;
  std::vector<update::AttemptRecord> m_attempts;
};

class CliBusTest : public testing::Test {
 protected:
  CliBusTest();
  ~CliBusTest() override;

  // An amplifier with zero timings running the older firmware.
  static jxsim::AmplifierOptions Options(const std::string& name,
                                         const std::string& version = kOlder);
  void Plug(const jxsim::AmplifierOptions& options);
  std::string VersionOf(const std::string& name) const;
  // The repository's built-in image, read as the program reads it.
  static const update::FirmwareFile& BuiltIn();

  jxtest::TemporaryBus m_bus;
  std::unique_ptr<jxsim::Simulator> m_simulator;
};

}  // namespace jx::test
