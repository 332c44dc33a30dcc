// The port scan against virtual amplifiers: the id filter, the identity probe and its
// acceptance rule, the model fall-back, enumeration order and re-selection.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus_server.h"
#include "link.h"
#include "linked_bridge_api.h"
#include "recording_listener.h"
#include "scripted_amplifier.h"
#include "simulator.h"
#include "temporary_bus.h"

namespace linktest {

using namespace jx::amplifier;

using jxtest::ScriptedAmplifier;
using jxtest::TemporaryBus;
namespace {

using jx::amplifier::Link;
using jx::amplifier::PortInfo;
using jx::amplifier::Text;

jxsim::AmplifierOptions Amplifier(const std::string& name, const std::string& model = "KT260") {
  jxsim::AmplifierOptions options;
  options.name = name;
  options.model = model;
  return options;
}

// A link and its listener over a bus served by virtual amplifiers.
class ScanWithSimulator : public ::testing::Test {
 protected:
  // Builds simulator options with only the name and the model set; every other field keeps the
  // simulator's default, which the tests below expect to be an amplifier the scan lists.
  ScanWithSimulator() { m_listener.Watch(&m_link); }

  TemporaryBus m_bus;
  // Built from m_bus.Path(), so m_bus must stay declared above it: members are constructed in
  // declaration order.
  jxsim::Simulator m_simulator{m_bus.Path()};
  RecordingListener m_listener;
  // Gets the listener's address, so m_listener is declared first and is destroyed only after the
  // link.
  Link m_link{LinkedBridgeApi(), &m_listener};
};

TEST_F(ScanWithSimulator, EmptyBusGivesEmptyListAndOneRefresh) {
  m_link.ScanPorts();
  EXPECT_EQ(m_link.PortCount(), 0);
  EXPECT_TRUE(m_link.Ports().empty());
  EXPECT_EQ(m_link.ConnectedPort(), -1);
  // A scan that finds nothing still asks for exactly one refresh, and that request is also the
  // only one waiting to be taken.
  EXPECT_EQ(m_listener.RefreshRequests(), 1);
  EXPECT_EQ(m_listener.TakeWaitingRefreshes(), 1);
}

TEST_F(ScanWithSimulator, OnlyTheAmplifiersIdsAreOpened) {
  struct Case {
    const char* name;
    const char* vendorId;
    const char* productId;
    bool listed;
  };
  // Vendor and product ids match without regard to case ("10c4"/"ea61" is listed), product 88ab is
  // accepted beside EA61, and EA60, another vendor or empty ids are refused.
  const Case cases[] = {
      {"a-upper", "10C4", "EA61", true},   {"b-lower", "10c4", "ea61", true},
      {"c-88ab", "10C4", "88ab", true},    {"d-ea60", "10C4", "EA60", false},
      {"e-vendor", "10C5", "EA61", false}, {"f-empty", "", "", false},
  };
  for (const Case& c : cases) {
    jxsim::AmplifierOptions options = Amplifier(c.name);
    options.vendorId = c.vendorId;
    options.productId = c.productId;
    ASSERT_TRUE(m_simulator.Plug(options)) << c.name;
  }
  m_link.ScanPorts();

  std::vector<std::string> listed;
  for (const PortInfo& entry : m_link.Ports()) {
    listed.emplace_back(Text(entry.linkName));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), c.name), c.listed ? 1 : 0);
    if (!c.listed) {
      // A refused id is filtered before any connection is made, so the simulator never counts an
      // accept for it.
      EXPECT_EQ(m_simulator.ConnectionsAccepted(c.name), 0) << "a foreign device was opened";
    }
  }
}

TEST_F(ScanWithSimulator, AnAmplifierInItsBootloaderIsNeitherOpenedNorProbed) {
  // An updater may be writing its flash: the scan's bytes would land amid the bootloader's
  // requests. The serial number tells the mode without opening the device.
  struct Case {
    const char* name;
    bool startInBootloader;
    std::optional<std::string> serial;
    bool listed;
  };
  // Both ways into the bootloader keep a device out: b runs its application but its serial
  // override alone refuses it, while d's different serial leaves it listed.
  const Case cases[] = {
      {"a-boot", true, std::nullopt, false},
      {"b-boot-lower", false, "$cuf:3:37", false},
      {"c-app", false, std::nullopt, true},
      {"d-other-serial", false, "SN-0042", true},
  };
  for (const Case& c : cases) {
    jxsim::AmplifierOptions options = Amplifier(c.name);
    options.startInBootloader = c.startInBootloader;
    options.serialOverride = c.serial;
    ASSERT_TRUE(m_simulator.Plug(options)) << c.name;
  }

  m_link.ScanPorts();

  std::vector<std::string> listed;
  for (const PortInfo& entry : m_link.Ports()) {
    listed.emplace_back(Text(entry.linkName));
  }
  // Only the application-mode amplifiers remain, in bus order.
  EXPECT_EQ(listed, (std::vector<std::string>{"c-app", "d-other-serial"}));
  for (const Case& c : cases) {
    if (!c.listed) {
      EXPECT_EQ(m_simulator.ConnectionsAccepted(c.name), 0) << c.name;
      // Neither a connection nor a single transfer reaches a bootloader device, so the probe never
      // starts there.
      EXPECT_EQ(m_simulator.TransfersReceived(c.name), 0) << c.name;
    }
  }
}

TEST_F(ScanWithSimulator, ListsAmplifiersInEnumerationOrderWithTheirIdentity) {
  // Plugged first but listed second: the bus enumerates by name here, not by plug order.
  ASSERT_TRUE(m_simulator.Plug(Amplifier("amp-b", "")));  // answers an empty model name
  ASSERT_TRUE(m_simulator.Plug(Amplifier("amp-a", "KT210")));
  m_link.ScanPorts();

  ASSERT_EQ(m_link.PortCount(), 2);
  const PortInfo& first = m_link.Ports()[0];
  const PortInfo& second = m_link.Ports()[1];
  EXPECT_EQ(first.kind, PortInfo::kUsbDevice);
  EXPECT_EQ(first.deviceIndex, 0);
  EXPECT_EQ(Text(first.linkName), "amp-a");
  EXPECT_EQ(first.identity.banner, "JX740 Version Jun 11 2024 09:00:00");
  EXPECT_EQ(first.identity.modelName, "KT210");
  EXPECT_EQ(second.deviceIndex, 1);
  EXPECT_EQ(Text(second.linkName), "amp-b");
  // An empty model reply falls back to "JX740"; amp-a's own "KT210" is kept as read.
  EXPECT_EQ(second.identity.modelName, "JX740");
  // The scan fills only what it read; the rest of the identity comes later from the console.
  EXPECT_EQ(first.identity.firmwareVersion, "");
  EXPECT_EQ(first.firmwareStamp, 0u);
  // Scanning never opens a port by itself.
  EXPECT_EQ(m_link.ConnectedPort(), -1);
}

TEST_F(ScanWithSimulator, ConnectedAmplifierIsReselectedAtItsNewIndexAndStaysOpen) {
  ASSERT_TRUE(m_simulator.Plug(Amplifier("amp-b")));
  ASSERT_TRUE(m_simulator.Plug(Amplifier("amp-c")));
  m_link.ScanPorts();
  ASSERT_EQ(m_link.PortCount(), 2);
  ASSERT_TRUE(m_link.OpenPort(1));
  // Plugging amp-a between the open and the rescan shifts the connected amp-c from index 1 to 2,
  // which the rescan must follow.
  ASSERT_TRUE(m_simulator.Plug(Amplifier("amp-a")));  // sorts first: amp-c moves to index 2
  const int refreshes = m_listener.RefreshRequests();

  m_link.ScanPorts();

  ASSERT_EQ(m_link.PortCount(), 3);
  EXPECT_EQ(m_link.ConnectedPort(), 2);
  EXPECT_EQ(Text(m_link.Ports()[2].linkName), "amp-c");
  EXPECT_TRUE(m_link.IsOpen());
  // An unchanged refresh count shows the link was never closed and reopened across the rescan.
  EXPECT_EQ(m_listener.RefreshRequests(), refreshes) << "the link was closed";
  const int before = m_simulator.TransfersReceived("amp-c");
  EXPECT_TRUE(m_link.SendCommand(jx::CommandCode::SVI, '2', "07"));
  // Exactly one transfer reaches amp-c, and channel '2' lands in inputLevel[1] because channels
  // count from 1 and the array from 0.
  EXPECT_EQ(m_simulator.TransfersReceived("amp-c"), before + 1);
  EXPECT_EQ(m_simulator.Status("amp-c")->current.inputLevel[1], 7);
}

TEST(ScanReselection, TheReselectedAmplifierKeepsTheIdentityReadBeforeOnlyWhenItIsTheSame) {
  struct Case {
    const char* name;
    bool sameAmplifier;  // false: another amplifier has taken its link name meanwhile
  };
  for (const Case& c : {Case{"another plugged in", true}, Case{"replaced under its name", false}}) {
    SCOPED_TRACE(c.name);
    // Each case builds its own bus, simulator and link, so nothing of the first case reaches the
    // second.
    TemporaryBus bus;
    jxsim::Simulator simulator(bus.Path());
    Link link(LinkedBridgeApi());
    ASSERT_TRUE(simulator.Plug(Amplifier("amp-b")));
    link.ScanPorts();
    ASSERT_TRUE(link.OpenPort(0));
    // What the console fills in from the amplifier's "$QDI" replies.
    PortInfo* connected = link.Port(0);
    connected->identity.hardwareModel = "JX740";
    connected->identity.hardwareRevision = "C";
    connected->identity.firmwareVersion = "2024.06.11.0900";
    connected->identity.firmwareDate = "Jun 11 2024";
    connected->identity.firmwareTime = "09:00:00";
    connected->firmwareStamp = 133624944000000000u;
    // Copied by value so the comparisons after the rescan see the fields as they were before it.
    const PortInfo before = *connected;

    if (!c.sameAmplifier) {
      ASSERT_TRUE(simulator.Unplug("amp-b"));
      jxsim::AmplifierOptions other = Amplifier("amp-x");
      // amp-x takes amp-b's link name, and its different firmware version gives it a different
      // banner; the banner is what tells the two apart.
      other.link = "amp-b";
      other.firmwareVersion = "2025.02.20.1138";  // its banner names another build
      ASSERT_TRUE(simulator.Plug(other));
    }
    ASSERT_TRUE(simulator.Plug(Amplifier("amp-a")));  // sorts first
    link.ScanPorts();

    // The one that took its link name is not the connected one: the link is closed, and the
    // entry named for a fresh connection.
    ASSERT_EQ(link.PortCount(), 2);
    EXPECT_EQ(link.ConnectedPort(), c.sameAmplifier ? 1 : -1);
    // ReturnedPort is 1 only in the replaced case, where the connection was dropped; when the
    // amplifier is the same it stays -1.
    EXPECT_EQ(link.ReturnedPort(), c.sameAmplifier ? -1 : 1);
    EXPECT_EQ(link.IsOpen(), c.sameAmplifier);
    const PortInfo& after = link.Ports()[1];
    EXPECT_EQ(Text(after.linkName), "amp-b");
    // The model is read by the scan itself, so it is "KT260" in both cases.
    EXPECT_EQ(after.identity.modelName, "KT260");
    if (c.sameAmplifier) {
      EXPECT_EQ(after.identity.banner, before.identity.banner);
      EXPECT_EQ(after.identity.hardwareModel, "JX740");
      EXPECT_EQ(after.identity.hardwareRevision, "C");
      EXPECT_EQ(after.identity.firmwareVersion, "2024.06.11.0900");
      EXPECT_EQ(after.identity.firmwareDate, "Jun 11 2024");
      EXPECT_EQ(after.identity.firmwareTime, "09:00:00");
      EXPECT_EQ(after.firmwareStamp, before.firmwareStamp);
    } else {
      // For the stranger only the scan's fields are filled, and everything the console had written
      // is reset.
      EXPECT_NE(after.identity.banner, before.identity.banner);
      EXPECT_EQ(after.identity.hardwareRevision, "");
      EXPECT_EQ(after.identity.firmwareVersion, "");
      EXPECT_EQ(after.firmwareStamp, 0u);
    }
    // Nobody else has seen these fields: the other entry is the scan's alone.
    EXPECT_EQ(link.Ports()[0].identity.firmwareVersion, "");
    link.ClosePort();
  }
}

TEST_F(ScanWithSimulator, UnpluggedConnectedAmplifierClosesTheLink) {
  ASSERT_TRUE(m_simulator.Plug(Amplifier("amp-a")));
  ASSERT_TRUE(m_simulator.Plug(Amplifier("amp-b")));
  m_link.ScanPorts();
  ASSERT_TRUE(m_link.OpenPort(0));
  // Drains the refreshes from the first scan and the open, so the check below counts only the one
  // caused by the unplug.
  m_listener.TakeWaitingRefreshes();
  const int refreshes = m_listener.RefreshRequests();
  ASSERT_TRUE(m_simulator.Unplug("amp-a"));

  m_link.ScanPorts();

  ASSERT_EQ(m_link.PortCount(), 1);
  EXPECT_EQ(Text(m_link.Ports()[0].linkName), "amp-b");
  EXPECT_EQ(m_link.ConnectedPort(), -1);
  EXPECT_FALSE(m_link.IsOpen());
  EXPECT_EQ(m_listener.RefreshRequests(), refreshes + 1);
  EXPECT_EQ(m_listener.TakeWaitingRefreshes(), 1);
  // With the link closed, a command fails instead of reaching amp-b.
  EXPECT_FALSE(m_link.SendCommand(jx::CommandCode::SVI, '1', "05"));
}

TEST_F(ScanWithSimulator, EveryScanTellsOfAmplifiersThisUserMayNotOpen) {
  ASSERT_TRUE(m_simulator.Plug(Amplifier("amp-a")));
  // Real USB amplifiers refused for lack of permission, as the bridge would count them.
  const std::vector<uint32_t> counts = {0, 2, 2, 1, 0};
  std::size_t scan = 0;
  // Captures scan by reference, so each ScanPorts reads counts[scan] for the current pass; the
  // counter must be set before the first scan.
  m_link.SetDeniedCounter([&] { return counts[scan]; });
  std::vector<uint32_t> seen;
  for (scan = 0; scan < counts.size(); ++scan) {
    m_link.ScanPorts();
    seen.push_back(m_link.DeniedDevices());
    // The amplifiers this user may open are listed all the same.
    EXPECT_EQ(m_link.PortCount(), 1) << "scan " << scan;
  }
  // DeniedDevices reports each scan's own count and keeps nothing from earlier scans; for example,
  // the last scan gives 0 after a 1.
  EXPECT_EQ(seen, counts);
  // The listener hears of each scan that found some; how often to tell is the console's call.
  EXPECT_EQ(m_listener.AccessNotices(), (std::vector<uint32_t>{2, 2, 1}));
}

TEST_F(ScanWithSimulator, TheBridgeRefusesNoDeviceOnTheBus) {
  ASSERT_TRUE(m_simulator.Plug(Amplifier("amp-a")));
  m_link.ScanPorts();
  EXPECT_EQ(m_link.PortCount(), 1);
  // Without SetDeniedCounter the count is 0 and no notice is sent.
  EXPECT_EQ(m_link.DeniedDevices(), 0u);
  EXPECT_TRUE(m_listener.AccessNotices().empty());
}

TEST_F(ScanWithSimulator, SilentAmplifierIsProbedTenTimesAndNotListed) {
  ASSERT_TRUE(m_simulator.Plug(Amplifier("amp-a")));
  jxsim::AmplifierFault silent;
  silent.kind = jxsim::AmplifierFault::Kind::StopAnswering;
  ASSERT_TRUE(m_simulator.SetFault("amp-a", silent));

  m_link.ScanPorts();

  EXPECT_EQ(m_link.PortCount(), 0);
  // Ten transfers, all of them probes: after ten unanswered probes the device is dropped and the
  // model query is never sent.
  EXPECT_EQ(m_simulator.TransfersReceived("amp-a"), 10);
}

// Probe replies that no well-behaved amplifier gives, from a scripted bus device.
class ScanWithScriptedDevice : public ::testing::Test {
 protected:
  TemporaryBus m_bus;
  jxsim::BusServer m_server{m_bus.Path()};
  RecordingListener m_listener;
  Link m_link{LinkedBridgeApi(), &m_listener};
};

TEST_F(ScanWithScriptedDevice, ProbeIsRetriedUpToTenTimes) {
  struct Case {
    int answeredFrom;  // the first probe (counted from 1) that gets an answer
    bool listed;
  };
  for (const Case c : {Case{3, true}, Case{10, true}, Case{11, false}}) {
    SCOPED_TRACE(c.answeredFrom);
    const auto device = ScriptedAmplifier::Attach(
        m_server, "late", {},
        [c](std::string_view transfer, int before) -> std::vector<std::string> {
          // For answeredFrom 3, the probes with before 0 and 1 go unanswered and the third, with
          // before 2, gets the reply; for 11, all ten probes stay unanswered.
          if (transfer == "$QDI:1\r\n" && before + 1 >= c.answeredFrom) {
            return {"$QDI:1:LATE\r\n"};
          }
          return {};
        });
    ASSERT_NE(device, nullptr);
    m_link.ScanPorts();
    EXPECT_EQ(m_link.PortCount(), c.listed ? 1 : 0);
    // Probing stops at the first answer and never goes past ten tries, hence std::min.
    EXPECT_EQ(device->CountReceived("$QDI:1\r\n"), std::min(c.answeredFrom, 10));
    if (c.listed) {
      EXPECT_EQ(m_link.Ports()[0].identity.banner, "LATE");
      // The model query follows only a successful probe, and it is sent exactly once.
      EXPECT_EQ(device->CountReceived("$QDI:4\r\n"), 1);
    } else {
      EXPECT_EQ(device->CountReceived("$QDI:4\r\n"), 0);
    }
    // The server belongs to the fixture and is shared by all cases, so each case detaches its
    // device before the next one attaches.
    m_server.Detach("late");
  }
}

TEST_F(ScanWithScriptedDevice, ProbeAndModelRepliesAreCheckedAndCutToTheirFields) {
  struct Case {
    const char* label;
    std::string bannerReply;
    std::string modelReply;  // empty: no answer
    bool listed;
    std::string banner;
    std::string model;
  };
  using namespace std::string_literals;
  const std::string longBanner(60, 'B');
  // A probe reply must start with "$QDI:1:" in upper case, end with CR LF and be at least ten
  // bytes long ("$QDI:1:XY\n" has ten bytes and still fails on its ending). A bad model reply only
  // brings back the "JX740" fall-back; a 60-byte banner is cut to 47 bytes and a 20-byte model to
  // 15.
  const Case cases[] = {
      {"ten-byte probe reply", "$QDI:1:X\r\n", "$QDI:4:KT235\r\n", true, "X", "KT235"},
      {"nine-byte probe reply", "$QDI:1:\r\n", "", false, "", ""},
      {"probe reply without CR LF", "$QDI:1:X", "", false, "", ""},
      {"probe reply ended by LF only", "$QDI:1:XY\n", "", false, "", ""},
      {"reply for item 2", "$QDI:2:X\r\n", "", false, "", ""},
      {"lower-case prefix", "$qdi:1:X\r\n", "", false, "", ""},
      {"model missing", "$QDI:1:X\r\n", "", true, "X", "JX740"},
      {"empty model", "$QDI:1:X\r\n", "$QDI:4:\r\n", true, "X", "JX740"},
      {"model without CR LF", "$QDI:1:X\r\n", "$QDI:4:KT210", true, "X", "JX740"},
      {"model for another item", "$QDI:1:X\r\n", "$QDI:5:KT210\r\n", true, "X", "JX740"},
      {"oversized values", "$QDI:1:" + longBanner + "\r\n", "$QDI:4:ABCDEFGHIJKLMNOPQRST\r\n", true,
       std::string(47, 'B'), "ABCDEFGHIJKLMNO"},
      // A NUL byte ends a text, as the fixed fields of the port list always read it.
      {"NUL inside the values", "$QDI:1:X\0Y\r\n"s, "$QDI:4:KT2\0X\r\n"s, true, "X", "KT2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    jxsim::DeviceStrings strings;
    strings.link = "scripted-link";
    const auto device = ScriptedAmplifier::Attach(
        m_server, "odd", strings, [&c](std::string_view transfer, int) -> std::vector<std::string> {
          if (transfer == "$QDI:1\r\n") {
            return {c.bannerReply};
          }
          if (transfer == "$QDI:4\r\n") {
            return {c.modelReply};
          }
          return {};
        });
    ASSERT_NE(device, nullptr);
    m_link.ScanPorts();
    ASSERT_EQ(m_link.PortCount(), c.listed ? 1 : 0);
    if (c.listed) {
      const PortInfo& entry = m_link.Ports()[0];
      EXPECT_EQ(entry.identity.banner, c.banner);
      EXPECT_EQ(entry.identity.modelName, c.model);
      EXPECT_EQ(Text(entry.linkName), "scripted-link");
      EXPECT_LE(entry.identity.banner.size(), PortInfo::kBannerLength);
      // Both fixed fields have room for at least the 47 and 15 bytes kept above.
      EXPECT_LE(entry.identity.modelName.size(), PortInfo::kModelNameLength);
    }
    m_server.Detach("odd");
  }
}

TEST_F(ScanWithScriptedDevice, ProbeLeavesTheProcessTimeoutsAsTheyWere) {
  uint32_t savedRead = 0;
  uint32_t savedWrite = 0;
  ASSERT_EQ(SI_GetTimeouts(&savedRead, &savedWrite), SI_SUCCESS);
  // Values the scan cannot have set itself, so seeing them again afterwards shows it restored
  // them.
  ASSERT_EQ(SI_SetTimeouts(700, 900), SI_SUCCESS);
  const auto answering =
      ScriptedAmplifier::Attach(m_server, "a-answering", {}, ScriptedAmplifier::AnswerProbe());
  // With no handler, nothing is ever answered, so this device's probes all run into their
  // timeouts.
  const auto silent = ScriptedAmplifier::Attach(m_server, "b-silent", {}, nullptr);
  ASSERT_NE(answering, nullptr);
  ASSERT_NE(silent, nullptr);
  m_link.ScanPorts();
  EXPECT_EQ(m_link.PortCount(), 1);
  uint32_t read = 0;
  uint32_t write = 0;
  ASSERT_EQ(SI_GetTimeouts(&read, &write), SI_SUCCESS);
  // The timeouts are still in place after both the good probe and ten failed ones.
  EXPECT_EQ(read, 700u);
  EXPECT_EQ(write, 900u);
  // Puts back the process's own timeouts so that later tests are unaffected.
  SI_SetTimeouts(savedRead, savedWrite);
}

}  // namespace
}  // namespace linktest
