/*
 * Sets up a simulator on a private bus together with the updater's DeviceAccess bound to the
 * linked bridge API, and plugs amplifiers in by name. Plug asserts that the simulator accepted the
 * options, then waits up to 10 s for the starting mode, which is bootloader or application
 * according to startInBootloader. Device access is torn down before the simulator.
 */
#include "amplifier_bus.h"

#include "linked_bridge_api.h"

namespace jx::test {

using amplifier::DeviceAccess;

using namespace jx::amplifier;

namespace {
// Ten seconds, in milliseconds, for every mode wait made through this fixture.
constexpr jxsim::milliseconds kModeDeadline{10000};
}

AmplifierBusTest::AmplifierBusTest() {
  m_simulator = std::make_unique<jxsim::Simulator>(m_bus.Path());
  m_device = std::make_unique<DeviceAccess>(LinkedBridgeApi());
}

AmplifierBusTest::~AmplifierBusTest() {
  // Device access is released first, while the simulator still serves the bus, so nothing of it
  // outlives the simulator.
  m_device.reset();
  m_simulator.reset();
}

jxsim::AmplifierOptions AmplifierBusTest::Options(std::string name) {
  jxsim::AmplifierOptions options;
  options.name = std::move(name);
  options.timings = jxsim::AmplifierTimings::Zero();
  return options;
}

jxsim::AmplifierOptions AmplifierBusTest::BootloaderOptions(std::string name) {
  jxsim::AmplifierOptions options = Options(std::move(name));
  options.startInBootloader = true;
  return options;
}

void AmplifierBusTest::Plug(const jxsim::AmplifierOptions& options) {
  std::string error;
  ASSERT_TRUE(m_simulator->Plug(options, &error)) << error;
  WaitForMode(options.name, options.startInBootloader ? jxsim::AmplifierMode::Bootloader
                                                      : jxsim::AmplifierMode::Application);
}

void AmplifierBusTest::WaitForMode(const std::string& name, jxsim::AmplifierMode mode) {
  ASSERT_TRUE(m_simulator->WaitForMode(name, mode, kModeDeadline)) << name;
}

}  // namespace jx::test
