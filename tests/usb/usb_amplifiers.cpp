/*
 * Keeps one emulated bus and the simulator serving on it for the whole test program, made by
 * State() at first use and never freed, so threads still running at exit can reach them. Plug
 * names each amplifier with a running number and records it, so that UnplugAll removes exactly
 * those. Link and IndexOf turn a name into the bridge library's link name and into an index in a
 * fresh listing.
 */
#include "usb_amplifiers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "si_usbxp.h"

// The preload comes before the sanitizer's runtime in this program's libraries.
extern "C" const char* __asan_default_options() {
  // The sanitizer reads its default options from this function; only its link-order check is
  // turned off.
  return "verify_asan_link_order=0";
}

namespace usbtest {

namespace {

// State() hands out this object: the simulator owns the bus, `counter` numbers the names Plug
// gives, and `plugged` lists them for UnplugAll.
struct Shared {
  jxsim::UsbBus* bus = nullptr;
  std::unique_ptr<jxsim::Simulator> simulator;
  int counter = 0;
  std::vector<std::string> plugged;
};

// The test bed's folder, removed when the program exits: the bus itself is left standing to
// the end (libusb's and umockdev's threads may still reach it), but not its files in /tmp.
std::filesystem::path& TestBedFolder() {
  static std::filesystem::path folder;
  return folder;
}

Shared& State() {
  // The lambda runs once, under the static's initialization; the object is made with new and never
  // deleted, so it outlives static destruction at exit.
  static Shared* shared = [] {
    auto* made = new Shared;
    auto bus = std::make_unique<jxsim::UsbBus>();
    // The pointer is taken before the bus moves into the simulator, which then owns it.
    made->bus = bus.get();
    for (const auto& [variable, value] : bus->Environment()) {
      if (variable == "UMOCKDEV_DIR") {
        TestBedFolder() = value;
      }
    }
    // Only the files are removed at exit; the Shared object itself is left standing.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(TestBedFolder(), ignored);
    });
    made->simulator = std::make_unique<jxsim::Simulator>(std::move(bus));
    return made;
  }();
  return *shared;
}

}  // namespace

jxsim::UsbBus& Bus() {
  return *State().bus;
}

jxsim::Simulator& Amplifiers() {
  return *State().simulator;
}

std::string Plug(jxsim::AmplifierOptions options, bool fast) {
  Shared& state = State();
  // With the pre-increment the first number is 1: four Plug calls with "flash" give flash-1 to
  // flash-4.
  options.name += "-" + std::to_string(++state.counter);
  if (fast) {
    options.timings = jxsim::AmplifierTimings::Zero();
  }
  std::string error;
  // A failed plug only fails the test's expectation; the name is still recorded and returned.
  EXPECT_TRUE(state.simulator->Plug(options, &error)) << error;
  state.plugged.push_back(options.name);
  return options.name;
}

std::string Link(const std::string& name) {
  return "usb-" + std::to_string(jxsim::UsbBus::kBusNumber) + "-" +
         std::to_string(Bus().Port(name));
}

int IndexOf(const std::string& name) {
  const std::string link = Link(name);
  uint32_t count = 0;
  if (SI_GetNumDevices(&count) != SI_SUCCESS) {
    return -1;
  }
  for (uint32_t index = 0; index < count; ++index) {
    char text[SI_MAX_DEVICE_STRLEN] = {};
    if (SI_GetProductString(index, text, sizeof text, SI_RETURN_LINK_NAME) == SI_SUCCESS &&
        link == text) {
      return static_cast<int>(index);
    }
  }
  return -1;
}

void UnplugAll() {
  Shared& state = State();
  for (const std::string& name : state.plugged) {
    // The result is not checked, so a name the test already unplugged adds no failure.
    state.simulator->Unplug(name);
  }
  state.plugged.clear();
}

std::vector<std::string> StateRequests(const std::string& name) {
  std::vector<std::string> requests;
  for (std::string& request : Bus().TakeRequests(name)) {
    // rfind(..., 0) == 0 tests for a prefix: requests starting with "string", and "device" and
    // "configuration", are dropped.
    if (request.rfind("string", 0) != 0 && request != "device" && request != "configuration") {
      requests.push_back(std::move(request));
    }
  }
  return requests;
}

}  // namespace usbtest
