// The console following amplifiers plugged in and out through the bridge's device monitor:
// connecting when nothing is connected, moving to another when the connected one leaves,
// leaving the connected one alone otherwise, a burst of arrivals, events about other devices,
// and a monitor that cannot be opened.
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "console_fixture.h"
#include "console_ids.h"

namespace consoletest {
namespace {

namespace ids = korvane::ids;
using namespace std::chrono_literals;

SI_DEVICE_EVENT Event(const char* interfaceClass, const char* name) {
  SI_DEVICE_EVENT event{};
  event.arrived = 1;
  std::strncpy(event.interfaceClass, interfaceClass, sizeof event.interfaceClass - 1);
  std::strncpy(event.name, name, sizeof event.name - 1);
  return event;
}

TEST_F(ConsoleTest, PluggingInWhileNoneIsConnectedConnectsToIt) {
  StartConsole("No Device Connected");
  ASSERT_NE(m_console->DeviceWatch(), nullptr);
  EXPECT_TRUE(m_console->DeviceWatch()->IsWatching());

  Plug("amp1", "KT235");
  ASSERT_TRUE(PumpUntil([&] { return Status() == "KT235 Device Connected"; }))
      << Status().toStdString();
  ASSERT_TRUE(PumpUntil([&] { return Firmware() == "2024.06.11.0900"; }));
  EXPECT_EQ(View().Text(ids::kRevisionValue)->text(), "C");
  const std::vector<std::string> wire = Wire();
  ASSERT_GE(wire.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(wire.begin(), wire.begin() + 2), kProbe);
  EXPECT_EQ(wire.back(), "$LPS:0\r\n");
  // The scan's probe and the connection's first query, both while the window was blocked.
  EXPECT_EQ(WaitCursorAtProbes(), (std::vector<bool>{true, true}));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ConsoleTest, UnpluggingTheConnectedOneConnectsToTheOtherAndTheStatusFollows) {
  Plug("amp1", "KT260");
  Plug("amp2", "RV120");
  StartConsole();
  ASSERT_TRUE(PumpUntil([&] { return Firmware() == "2024.06.11.0900"; }));

  ASSERT_TRUE(m_simulator->Unplug("amp1"));
  ASSERT_TRUE(PumpUntil([&] { return Status() == "RV120 Device Connected"; }))
      << Status().toStdString();
  EXPECT_EQ(m_link.PortCount(), 1);
  EXPECT_EQ(m_link.ConnectedPort(), 0);
  EXPECT_EQ(jx::amplifier::Text(m_link.Port(0)->linkName), "amp2");
  // The RV120's layout: no network input, a second speaker output.
  EXPECT_FALSE(View().InputGroup(5)->isVisibleTo(m_console.get()));
  EXPECT_TRUE(View().OutputGroup(1)->isVisibleTo(m_console.get()));
  ASSERT_TRUE(PumpUntil([&] { return Firmware() == "2024.06.11.0900"; }));

  // The last one leaves: nothing to connect to.
  ASSERT_TRUE(m_simulator->Unplug("amp2"));
  ASSERT_TRUE(PumpUntil([&] { return Status() == "No Device Connected"; }))
      << Status().toStdString();
  EXPECT_FALSE(m_link.IsOpen());
}

// Pulled out and plugged straight back (a power blip), the connected amplifier is one batch
// of events away: the scan finds it under its name, but the old connection reaches nothing, so
// the console connects to it afresh and the operator's fader reaches it again.
TEST_F(ConsoleTest, TheConnectedOneBackWithinOneScanIsConnectedAfresh) {
  Plug("amp1", "KT260");
  Plug("amp2", "KT235");
  // The monitor's batches are the test's here, so that both events are one batch.
  StartConsole("KT260 Device Connected", [] { return static_cast<SI_MONITOR*>(nullptr); });
  OpenConnectMenu();
  QMenu* list = OpenDeviceList();
  Choose(list, list->actions().at(1));
  ASSERT_TRUE(PumpUntil([&] { return Status() == "KT235 Device Connected"; }))
      << Status().toStdString();

  ASSERT_TRUE(m_simulator->Unplug("amp2"));
  jxsim::AmplifierOptions back;
  back.name = "amp2";
  ASSERT_TRUE(m_simulator->Plug(back));
  ASSERT_TRUE(m_simulator->WaitForMode("amp2", jxsim::AmplifierMode::Application, 10s));
  ClearWire();
  SI_DEVICE_EVENT removal = Event(SI_BRIDGE_INTERFACE_CLASS, "amp2");
  removal.arrived = 0;
  m_console->DeviceWatch()->HandleEvents({removal, Event(SI_BRIDGE_INTERFACE_CLASS, "amp2")});
  ASSERT_TRUE(PumpUntil([&] { return Status() == "KT235 Device Connected"; }))
      << Status().toStdString();
  EXPECT_EQ(m_link.ConnectedPort(), 1);
  ASSERT_FALSE(Wire("amp2").empty());
  EXPECT_EQ(Wire("amp2").back(), "$LPS:0\r\n");  // the state is read again

  View().InputFader(0)->SetByOperator(7);
  EXPECT_TRUE(PumpUntil([&] { return m_simulator->Status("amp2")->current.inputLevel[0] == 7; }));
  EXPECT_EQ(m_simulator->Status("amp1")->current.inputLevel[0], 10);
}

TEST_F(ConsoleTest, PluggingInAnotherLeavesTheConnectedOneAsItIs) {
  Plug("amp1", "KT210");
  StartConsole("KT210 Device Connected");
  ASSERT_TRUE(PumpUntil([&] { return Firmware() == "2024.06.11.0900"; }));
  PumpAWhile();
  ClearWire();

  // It sorts first, so the connected amplifier moves to the second place of the list.
  const std::uint64_t scans = m_link.ScanCount();
  Plug("amp0", "KT235");
  ASSERT_TRUE(PumpUntil([&] { return m_link.ScanCount() > scans && m_link.PortCount() == 2; }));
  PumpAWhile();

  EXPECT_EQ(m_link.ConnectedPort(), 1);
  EXPECT_TRUE(m_link.IsOpen());
  EXPECT_EQ(Status(), "KT210 Device Connected");
  EXPECT_EQ(Firmware(), "2024.06.11.0900");
  EXPECT_EQ(View().Text(ids::kRevisionValue)->text(), "C");
  EXPECT_EQ(Wire("amp1"), kProbe);
  EXPECT_EQ(Wire("amp0"), kProbe);
  EXPECT_EQ(WaitCursorAtProbes(), (std::vector<bool>{true, true}));
}

TEST_F(ConsoleTest, OnlyEventsAboutBridgeDevicesScanAndABatchScansOnce) {
  Plug();
  StartConsole();
  PumpAWhile();
  struct Case {
    const char* name;
    std::vector<SI_DEVICE_EVENT> batch;
    std::uint64_t scans;
  } cases[] = {
      {"another class", {Event(SI_USB_DEVICE_INTERFACE_CLASS, "1-2")}, 0},
      {"a class that only begins like the bridge's",
       {Event("{3C5E1462-5695-4E18-876B-F3F3D08AAF1}", "x")},
       0},
      {"three bridge events among others",
       {Event(SI_BRIDGE_INTERFACE_CLASS, "a"), Event(SI_USB_DEVICE_INTERFACE_CLASS, "1-2"),
        Event(SI_BRIDGE_INTERFACE_CLASS, "b"), Event(SI_BRIDGE_INTERFACE_CLASS, "c")},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearWire();
    const std::uint64_t before = m_link.ScanCount();
    m_console->DeviceWatch()->HandleEvents(c.batch);
    PumpAWhile();
    EXPECT_EQ(m_link.ScanCount() - before, c.scans);
    EXPECT_EQ(Wire(), c.scans == 0 ? std::vector<std::string>{} : kProbe);
    EXPECT_EQ(Status(), "KT260 Device Connected");
  }
}

TEST_F(ConsoleTest, AFiveAmplifierBurstEndsConnectedToTheFirstInOneOrTwoScans) {
  StartConsole("No Device Connected");
  const std::uint64_t before = m_link.ScanCount();
  const char* models[] = {"KT260", "KT235", "RV120", "KT210", "KT260"};
  for (int i = 0; i < 5; ++i) {
    Plug("amp" + std::to_string(i + 1), models[i]);
  }
  ASSERT_TRUE(PumpUntil([&] {
    return m_link.PortCount() == 5 && Status() == "KT260 Device Connected" &&
           Firmware() == "2024.06.11.0900";
  })) << Status().toStdString();
  PumpAWhile();

  const std::uint64_t scans = m_link.ScanCount() - before;
  std::cout << "[ burst    ] five amplifiers plugged at once: " << scans << " scan(s)\n";
  RecordProperty("scans", static_cast<int>(scans));
  EXPECT_GE(scans, 1u);
  EXPECT_LE(scans, 2u);
  EXPECT_EQ(m_link.ConnectedPort(), 0);
  EXPECT_EQ(jx::amplifier::Text(m_link.Port(0)->linkName), "amp1");
}

// Opens the device monitor with only two descriptors left to the process, so that it really
// fails: it needs three (its watch and two signals). Two rather than none, because a sanitizer
// checking the failed monitor's release needs a pipe of its own once the monitor has given
// back the two it took.
SI_MONITOR* OpenMonitorWithTwoDescriptorsLeft() {
  rlimit saved{};
  if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) {
    return nullptr;
  }
  // The two lowest free descriptors; the next free one is above both.
  const int first = ::dup(0);
  const int second = ::dup(0);
  if (first >= 0) {
    ::close(first);
  }
  if (second < 0) {
    return nullptr;
  }
  ::close(second);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(second) + 1;
  ::setrlimit(RLIMIT_NOFILE, &tight);
  SI_MONITOR* monitor = SI_OpenMonitor();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  return monitor;
}

TEST_F(ConsoleTest, WithoutTheMonitorTheConsoleRunsWithoutFollowingPlugs) {
  Plug("amp1", "KT260");
  StartConsole("KT260 Device Connected", &OpenMonitorWithTwoDescriptorsLeft);
  EXPECT_FALSE(m_console->DeviceWatch()->IsWatching());
  ASSERT_TRUE(PumpUntil([&] { return Firmware() == "2024.06.11.0900"; }));

  const std::uint64_t scans = m_link.ScanCount();
  Plug("amp2", "KT235");
  ASSERT_TRUE(m_simulator->Unplug("amp1"));
  PumpAWhile();
  EXPECT_EQ(m_link.ScanCount(), scans);
  EXPECT_EQ(Status(), "KT260 Device Connected");

  // The menu still works: a rescan finds what changed.
  Choose(OpenConnectMenu(), m_console->Devices().Rescan());
  ASSERT_TRUE(PumpUntil([&] { return Status() == "No Device Connected"; }));
  EXPECT_EQ(m_link.PortCount(), 1);
}

}  // namespace
}  // namespace consoletest
