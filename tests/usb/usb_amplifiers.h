// The emulated USB bus of a test program and the simulator serving on it. The program runs
// under umockdev's preload (its CTest environment), so the bridge library in it reaches these
// amplifiers through its real libusb and libudev; programs it starts inherit the bus.
#pragma once

#include <string>
#include <vector>

#include "simulator.h"
#include "usb_bus.h"

namespace usbtest {

// Made at first use and kept for the program's life: the bridge library follows the one
// test bed that its libusb context saw first.
jxsim::UsbBus& Bus();
jxsim::Simulator& Amplifiers();

// Plugs in an amplifier of these options (fast timings unless told otherwise) under a name
// no other test of the program uses, made from `prefix`; gives the name.
std::string Plug(jxsim::AmplifierOptions options, bool fast = true);
// The link name the bridge library gives the amplifier's port ("usb-1-3").
std::string Link(const std::string& name);
// The amplifier's index in a listing made now, or -1 when it is not listed.
int IndexOf(const std::string& name);
// Every amplifier this test plugged in leaves (a test's amplifiers never outlive it).
void UnplugAll();

// The requests of the bridge chip that change its state, without the descriptor reads.
std::vector<std::string> StateRequests(const std::string& name);

}  // namespace usbtest
