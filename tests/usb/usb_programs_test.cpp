// Both programs on the emulated USB bus, through the bridge library's real USB backend: the
// console connecting and a fader reaching the amplifier, and jx740-update updating four
// amplifiers while one of them leaves the bus in the middle of its pages and is plugged back.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console_fixture.h"
#include "temp_dir.h"
#include "usb_amplifiers.h"
#include "wait_until.h"

namespace {

using std::chrono::seconds;

// Runs `program` with `arguments` and gives its exit status. It inherits the bus; its runtime
// folder (where the one-updater lock is) is its own, so that updaters of other tests running
// at the same time do not hold it back. Under the sanitizer, the preload comes first among its
// libraries, which the sanitizer is told to accept.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  jxtest::TempDir runtime("jx740-usb-runtime");
  std::vector<std::string> variables;
  std::string sanitizer = "verify_asan_link_order=0";
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
      sanitizer = text.substr(13) + ":" + sanitizer;
    } else if (text.rfind("XDG_RUNTIME_DIR=", 0) != 0) {
      variables.push_back(text);
    }
  }
  variables.push_back("ASAN_OPTIONS=" + sanitizer);
  variables.push_back("XDG_RUNTIME_DIR=" + runtime.Path().string());
  std::vector<char*> envp;
  for (std::string& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return -1;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class UsbConsoleTest : public consoletest::ConsoleTest {
 protected:
  UsbConsoleTest() { usbtest::Bus(); }
  ~UsbConsoleTest() override { usbtest::UnplugAll(); }
};

TEST_F(UsbConsoleTest, TheConsoleConnectsToAUsbAmplifierAndAFaderReachesIt) {
  jxsim::AmplifierOptions options;
  options.name = "console";
  const std::string name = usbtest::Plug(options);
  StartConsole("KT260 Device Connected");
  View().InputFader(2)->SetByOperator(4);
  EXPECT_TRUE(jxtest::WaitUntil(
      [&] { return usbtest::Amplifiers().Status(name)->current.inputLevel[2] == 4; }));
}

TEST(UsbUpdaterTest, FlashAllUpdatesFourAmplifiersOneOfThemPluggedBackAfterLeavingMidway) {
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    jxsim::AmplifierOptions options;
    options.name = "flash";
    names.push_back(usbtest::Plug(options));
  }
  jxsim::Simulator& amplifiers = usbtest::Amplifiers();
  const std::string& leaving = names[1];
  jxsim::AmplifierFault fault;
  fault.kind = jxsim::AmplifierFault::Kind::LeaveAtPage;
  fault.number = 30;
  ASSERT_TRUE(amplifiers.SetFault(leaving, fault));
  // The operator plugs it back once it has gone in its bootloader.
  bool pluggedBack = false;
  std::thread operatorHand([&] {
    if (amplifiers.WaitForMode(leaving, jxsim::AmplifierMode::Bootloader, seconds(60)) &&
        amplifiers.WaitForMode(leaving, jxsim::AmplifierMode::Away, seconds(60))) {
      pluggedBack = amplifiers.Plug(jxsim::AmplifierOptions{.name = leaving});
    }
  });
  const int status = RunProgram(JX740_UPDATE_PATH, {"flash", "--all"});
  operatorHand.join();
  EXPECT_TRUE(pluggedBack);
  EXPECT_EQ(status, 0);
  const std::vector<uint8_t> reference = *amplifiers.Flash(names[0]);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::optional<jxsim::AmplifierStatus> state = amplifiers.Status(name);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->mode, jxsim::AmplifierMode::Application);
    EXPECT_NE(state->firmwareVersion, "2024.06.11.0900");
    EXPECT_EQ(*amplifiers.Flash(name), reference);
  }
  usbtest::UnplugAll();
}

}  // namespace
