// A private device bus with virtual amplifiers, and the updater's device access to it
// through the bridge library.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device_access.h"
#include "message_sink.h"
#include "progress_indicator.h"
#include "simulator.h"
#include "temporary_bus.h"
#include "test_files.h"

namespace jx::test {

class AmplifierBusTest : public testing::Test {
 protected:
  AmplifierBusTest();
  ~AmplifierBusTest() override;

  // Plugs in an amplifier and waits until it is on the bus in its starting mode.
  void Plug(const jxsim::AmplifierOptions& options);
  static jxsim::AmplifierOptions Options(std::string name = "amp1");
  static jxsim::AmplifierOptions BootloaderOptions(std::string name = "amp1");
  void WaitForMode(const std::string& name, jxsim::AmplifierMode mode);

  jxtest::TemporaryBus m_bus;  // its Root() holds the files a test writes
  std::unique_ptr<jxsim::Simulator> m_simulator;
  std::unique_ptr<amplifier::DeviceAccess> m_device;
};

// Records the texts that would have been shown in message boxes.
class RecordedMessages : public MessageSink {
 public:
  void ShowMessage(std::string_view caption, std::string_view text) override {
    captions.emplace_back(caption);
    texts.emplace_back(text);
  }
  std::vector<std::string> captions;
  std::vector<std::string> texts;
};

// Records what the progress bar was told, as one line per call.
class RecordedProgress : public ProgressIndicator {
 public:
  void SetRange(int minimum, int maximum) override {
    calls.push_back("range " + std::to_string(minimum) + " " + std::to_string(maximum));
  }
  void SetPosition(int position) override {
    calls.push_back("position " + std::to_string(position));
  }
  void Step() override { ++steps; }
  void SetVisible(bool visible) override { calls.push_back(visible ? "show" : "hide"); }
  std::vector<std::string> calls;
  int steps = 0;
};

}  // namespace jx::test
