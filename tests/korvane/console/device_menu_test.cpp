// The Connect menu as the operator uses it: the device list with its texts, identifiers and
// states, choosing an item, Disconnect, Rescan Ports, and an item chosen after its amplifier
// has gone.
#include <QAccessible>
#include <QMenu>

#include "console_fixture.h"
#include "console_ids.h"

namespace consoletest {
namespace {

namespace ids = korvane::ids;

// What a connection sends: the identity queries, then the request for the current values.
const std::vector<std::string> kConnection = {"$QDI:1\r\n", "$QDI:2\r\n", "$QDI:3\r\n",
                                              "$QDI:4\r\n", "$QDI:5\r\n", "$QDI:6\r\n",
                                              "$QDI:7\r\n", "$LPS:0\r\n"};

struct ListCase {
  const char* name;
  // Bus devices in enumeration order: a model name, or "" for a bridge device that is no
  // amplifier (other ids), which the bridge still numbers.
  std::vector<std::string> devices;
  std::vector<MenuItem> items;
  const char* status;
};

void PrintTo(const ListCase& c, std::ostream* out) {
  *out << c.name;
}

class DeviceListTest : public ConsoleTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(DeviceListTest, ListsThePortsWithTheirNumbersAndStates) {
  const ListCase& c = GetParam();
  for (std::size_t i = 0; i < c.devices.size(); ++i) {
    jxsim::AmplifierOptions options;
    options.name = "dev" + std::to_string(i);
    options.model = c.devices[i].empty() ? "KT260" : c.devices[i];
    if (c.devices[i].empty()) {
      options.productId = "EA60";
    }
    Plug(options);
  }
  StartConsole(c.status);
  // Until the menu first opens, the list holds the template's placeholder.
  EXPECT_EQ(DeviceItems(), (std::vector<MenuItem>{{"Device List", "34000", true, false}}));

  OpenConnectMenu();
  EXPECT_EQ(DeviceItems(), c.items);
  const bool connected = m_link.ConnectedPort() >= 0;
  EXPECT_EQ(m_console->Devices().Disconnect()->isEnabled(), connected);
  EXPECT_TRUE(m_console->Devices().Rescan()->isEnabled());
  EXPECT_EQ(m_console->Devices().Disconnect()->objectName(), "32790");
  EXPECT_EQ(m_console->Devices().Rescan()->objectName(), "32789");

  // A screen reader reads the same items and states.
  QMenu* devices = OpenDeviceList();
  QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(devices);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->childCount(), static_cast<int>(c.items.size()));
  for (int i = 0; i < menu->childCount(); ++i) {
    SCOPED_TRACE(i);
    QAccessibleInterface* item = menu->child(i);
    EXPECT_EQ(item->role(), QAccessible::MenuItem);
    // Read as shown: a doubled ampersand is one ampersand.
    EXPECT_EQ(item->text(QAccessible::Name),
              QString::fromStdString(c.items[i].text).replace("&&", "&"));
    EXPECT_EQ(item->state().disabled, !c.items[i].enabled);
    EXPECT_EQ(item->state().checked, c.items[i].ticked);
  }
  CloseMenus();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceListTest,
    ::testing::Values(
        ListCase{
            "None", {}, {{"No USB devices found", "34000", false, false}}, "No Device Connected"},
        ListCase{
            "One", {"KT260"}, {{"KT260 Device", "34000", true, true}}, "KT260 Device Connected"},
        ListCase{
            "Two",
            {"KT260", "KT235"},
            {{"KT260 Device (1)", "34000", true, true}, {"KT235 Device (2)", "34001", true, false}},
            "KT260 Device Connected"},
        // The numbers are the bridge's, which counts the device that is no amplifier.
        ListCase{
            "TwoBehindAnotherDevice",
            {"", "KT260", "KT260"},
            {{"KT260 Device (2)", "34000", true, true}, {"KT260 Device (3)", "34001", true, false}},
            "KT260 Device Connected"},
        ListCase{"OneBehindAnotherDevice",
                 {"", "RV120"},
                 {{"RV120 Device", "34000", true, true}},
                 "RV120 Device Connected"},
        // A model name's ampersand is shown, not taken for a shortcut.
        ListCase{"AmpersandInTheModel",
                 {"K&T"},
                 {{"K&&T Device", "34000", true, true}},
                 "K&T Device Connected"}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, ChoosingAnItemConnectsToItsAmplifierAndTheTickedOneReconnects) {
  Plug("amp1", "KT260");
  Plug("amp2", "KT235");
  StartConsole();
  PumpAWhile();

  struct Step {
    int item;
    const char* amplifier;
    const char* status;
  } steps[] = {{1, "amp2", "KT235 Device Connected"},
               {1, "amp2", "KT235 Device Connected"},
               {0, "amp1", "KT260 Device Connected"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.amplifier);
    const int connections = m_simulator->ConnectionsAccepted(step.amplifier);
    ClearWire();
    OpenConnectMenu();
    QMenu* devices = OpenDeviceList();
    Choose(devices, devices->actions()[step.item]);
    ASSERT_TRUE(PumpUntil([&] { return Wire(step.amplifier).size() >= kConnection.size(); }));
    PumpAWhile();
    // Closed and opened again (a new connection), asked its identity and its values.
    EXPECT_EQ(Wire(step.amplifier), kConnection);
    EXPECT_EQ(m_simulator->ConnectionsAccepted(step.amplifier), connections + 1);
    EXPECT_EQ(Status(), step.status);
    EXPECT_EQ(m_link.ConnectedPort(), step.item);
    EXPECT_EQ(WaitCursorAtProbes(), std::vector<bool>{true});
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  }
}

TEST_F(ConsoleTest, DisconnectClosesAndRescanWhileDisconnectedOnlyRescans) {
  Plug();
  StartConsole();
  PumpAWhile();

  Choose(OpenConnectMenu(), m_console->Devices().Disconnect());
  ASSERT_TRUE(PumpUntil([&] { return Status() == "No Device Connected"; }));
  EXPECT_FALSE(m_link.IsOpen());

  OpenConnectMenu();
  EXPECT_FALSE(m_console->Devices().Disconnect()->isEnabled());
  EXPECT_EQ(DeviceItems(), (std::vector<MenuItem>{{"KT260 Device", "34000", true, false}}));
  ClearWire();
  const std::uint64_t scans = m_link.ScanCount();
  Choose(m_console->ConnectMenu(), m_console->Devices().Rescan());
  PumpAWhile();

  EXPECT_EQ(m_link.ScanCount(), scans + 1);
  EXPECT_EQ(m_link.PortCount(), 1);
  EXPECT_EQ(m_link.ConnectedPort(), -1);
  EXPECT_FALSE(m_link.IsOpen());
  EXPECT_EQ(Wire(), kProbe);
  EXPECT_EQ(Status(), "No Device Connected");
  EXPECT_EQ(WaitCursorAtProbes(), std::vector<bool>{true});
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// An item stays in the open menu while a scan runs behind it: here the amplifier of the
// second item leaves, and the list closes up.
struct StaleCase {
  const char* name;
  int item;               // chosen from the list made before amp2 left
  const char* amplifier;  // the one connected afterwards
  const char* status;
  bool reconnected;  // whether anything was sent
};

void PrintTo(const StaleCase& c, std::ostream* out) {
  *out << c.name;
}

class StaleItemTest : public ConsoleTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleItemTest, IsFoundAgainByItsLinkNameOrLeavesTheConnectionAsItIs) {
  const StaleCase& c = GetParam();
  Plug("amp1", "KT260");
  Plug("amp2", "KT235");
  Plug("amp3", "RV120");
  StartConsole();
  PumpAWhile();
  OpenConnectMenu();
  QMenu* devices = OpenDeviceList();
  ASSERT_EQ(devices->actions().size(), 3);
  QAction* item = devices->actions()[c.item];

  const std::uint64_t scans = m_link.ScanCount();
  ASSERT_TRUE(m_simulator->Unplug("amp2"));
  ASSERT_TRUE(PumpUntil([&] { return m_link.ScanCount() > scans && m_link.PortCount() == 2; }));
  PumpAWhile();
  ASSERT_TRUE(devices->isVisible());
  ClearWire();

  Choose(devices, item);
  PumpAWhile();
  ASSERT_TRUE(PumpUntil([&] { return Status() == c.status; })) << Status().toStdString();
  EXPECT_TRUE(m_link.IsOpen());
  EXPECT_EQ(jx::amplifier::Text(m_link.Port(m_link.ConnectedPort())->linkName), c.amplifier);
  EXPECT_TRUE(Wire("amp1").empty());
  EXPECT_EQ(Wire("amp3").empty(), !c.reconnected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleItemTest,
    ::testing::Values(StaleCase{"ItsAmplifierLeft", 1, "amp1", "KT260 Device Connected", false},
                      StaleCase{"ItsAmplifierMovedUp", 2, "amp3", "RV120 Device Connected", true}),
    [](const ::testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace consoletest
