/*
 * Keeps every event and attempt record the update engine reports, under one mutex, so a test can
 * query them by link and phase while the engine may still be writing. Each query takes the same
 * lock and scans or copies the stored vectors. CliBusTest owns a temporary device bus and a
 * simulator bound to its path. It plugs virtual amplifiers with zero timings, waits until each
 * reaches the mode it was told to start in, and reads their firmware versions back. BuiltIn reads
 * the repository's image once and returns that same object on every later call.
 */
#include "cli_fixture.h"

#include <algorithm>

namespace jx::test {

// Appends under the lock, so a query on another thread never scans the vector while it grows.
void RecordingListener::OnEvent(const update::UpdateEvent& event) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_events.push_back(event);
}

void RecordingListener::OnAttempt(const update::AttemptRecord& record) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_attempts.push_back(record);
}

// Scans every stored event, so a phase from any attempt counts; false when nothing came for the
// link.
bool RecordingListener::Saw(const std::string& link, update::Phase phase) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return std::any_of(m_events.begin(), m_events.end(), [&](const update::UpdateEvent& event) {
    return event.link == link && event.phase == phase;
  });
}

// Joins result and failed step with a slash, so a record with result "updated" and an empty step
// gives "updated/".
std::vector<std::string> RecordingListener::Attempts(const std::string& link) const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::string> attempts;
  for (const update::AttemptRecord& record : m_attempts) {
    if (record.link == link)
      attempts.push_back(record.result + "/" + record.failedStep);
  }
  return attempts;
}

std::vector<update::UpdateEvent> RecordingListener::Events(const std::string& link,
                                                           update::Phase phase) const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<update::UpdateEvent> events;
  for (const update::UpdateEvent& event : m_events) {
    if (event.link == link && event.phase == phase)
      events.push_back(event);
  }
  return events;
}

// Each match overwrites the one before, so the last matching event wins; with no match the string
// stays empty.
std::string RecordingListener::Message(const std::string& link, update::Phase phase) const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::string message;
  for (const update::UpdateEvent& event : m_events) {
    if (event.link == link && event.phase == phase)
      message = event.message;
  }
  return message;
}

// m_bus is declared before m_simulator, so the bus exists and its path is valid when the simulator
// is built from it.
CliBusTest::CliBusTest() : m_simulator(std::make_unique<jxsim::Simulator>(m_bus.Path())) {}

// Drops the simulator in the destructor's body, before the bus member it was built on is
// destroyed.
CliBusTest::~CliBusTest() {
  m_simulator.reset();
}

jxsim::AmplifierOptions CliBusTest::Options(const std::string& name, const std::string& version) {
  jxsim::AmplifierOptions options;
  options.name = name;
  options.firmwareVersion = version;
  // Zero timings let the simulated amplifier answer at once, so tests do not wait on modelled
  // delays.
  options.timings = jxsim::AmplifierTimings::Zero();
  return options;
}

void CliBusTest::Plug(const jxsim::AmplifierOptions& options) {
  std::string error;
  // An ASSERT here returns only from Plug. The calling test keeps running after a fatal failure
  // unless it checks for one.
  ASSERT_TRUE(m_simulator->Plug(options, &error)) << error;
  // Waits up to 10 s for the mode matching startInBootloader, so the amplifier is ready before the
  // test talks to it.
  ASSERT_TRUE(m_simulator->WaitForMode(options.name,
                                       options.startInBootloader
                                           ? jxsim::AmplifierMode::Bootloader
                                           : jxsim::AmplifierMode::Application,
                                       std::chrono::seconds{10}));
}

std::string CliBusTest::VersionOf(const std::string& name) const {
  const auto status = m_simulator->Status(name);
  // An unplugged or unknown amplifier yields "(gone)", so a version comparison fails with readable
  // text instead of an empty string.
  return status ? status->firmwareVersion : std::string("(gone)");
}

// A function-local static: the file is parsed once per test process and shared by every test that
// asks for it.
const update::FirmwareFile& CliBusTest::BuiltIn() {
  static const update::FirmwareFile file =
      update::LoadFirmwareFile(std::string(JX_SOURCE_DIR) + "/resources/firmware/JX740.hex");
  return file;
}

}  // namespace jx::test
