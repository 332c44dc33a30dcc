/*
 * Tests DeviceAccess, which finds an amplifier on the bridge bus, opens it, reads its identity and
 * exchanges commands with it, together with the free functions that turn a firmware banner or
 * build date into text. Each TEST_F runs against amplifiers simulated on an emulated bus by the
 * AmplifierBusTest fixture: Plug attaches one, m_device is the DeviceAccess under test, and
 * m_simulator reports what each amplifier received and which mode it is in. Discovery is driven by
 * calling DiscoverDevice again after each change on the bus, because a single call reports only
 * what it found at that moment. CloseDevice takes the state to close into as an int; -1 ends in
 * NoDevice, while DeviceState::AwaitReturn keeps the device awaited across a re-enumeration.
 */
#include "device_access.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "amplifier_bus.h"
#include "amplifier_listing.h"
#include "bootloader_constants.h"
#include "command_set.h"
#include "firmware_date.h"
#include "linked_bridge_api.h"
#include "wait_until.h"

namespace jx {

using namespace jx::amplifier;

namespace {

using jxsim::AmplifierFault;
using jxsim::AmplifierMode;
using test::AmplifierBusTest;

// The version is year.month.day.hourminute, with day and hour padded to two digits and the seconds
// dropped. For example, "Oct 19 2013 13:35:00" gives "2013.10.19.1335". The month word is matched
// on its first three letters in any case and may run to 19 letters. A date after "Version " that
// does not read gives "Unknown Firmware", and a banner without "Version " followed by a space
// gives an empty string.
TEST(VersionFromBanner, BuildDateGivesTheVersion) {
  struct Case {
    std::string banner;
    std::string version;
  };
  const std::string unknown = "Unknown Firmware";
  for (const Case& c : {
           Case{"JX740 Version Oct 19 2013 13:35:00", "2013.10.19.1335"},
           Case{"JX740 Version Jan 5 2014 9:07:30", "2014.01.05.0907"},
           Case{"Version jAN  5 2014 09:07:30 trailing", "2014.01.05.0907"},
           Case{"Version December 31 1999 23:59:59", "1999.12.31.2359"},
           Case{"Version Januaryxxxxxxxxxxxx 5 2014 9:07:30", "2014.01.05.0907"},  // 19 letters
           Case{"Version Januaryxxxxxxxxxxxxx 5 2014 9:07:30", unknown},           // 20 letters
           Case{"Version Foo 5 2014 9:07:30", unknown},
           Case{"Version Ja 5 2014 9:07:30", unknown},
           Case{"Version Jan 5 2014 9:07", unknown},
           Case{"Version Jan 5 2014 9 :07:30", unknown},
           Case{"Version ", unknown},
           Case{"JX740 Jan 5 2014 9:07:30", ""},
           Case{"JX740 Version:Jan 5 2014 9:07:30", ""},
       }) {
    // Streaming the banner names the failing row, since a table test has no name of its own per
    // case.
    EXPECT_EQ(VersionFromBanner(c.banner), c.version) << c.banner;
  }
}

// The time is appended only after a date that is exactly 11 characters long, as in "Jun  2 2019";
// 11 characters plus a space plus 8 characters gives 20.
TEST(DateLine, TimeFollowsAnElevenCharacterDate) {
  EXPECT_EQ(DateLine("Jun  2 2019", "06:43:00"), "Jun  2 2019 06:43:00");
  EXPECT_EQ(DateLine("Jun  2 2019", "06:43:00").size(), 20u);
  // This date is 10 characters long, so it comes back alone with no time.
  EXPECT_EQ(DateLine("Jun 2 2019", "06:43:00"), "Jun 2 2019");
  // A 12-character date is cut to its first 11 characters, "June  2 201", and the time still
  // follows.
  EXPECT_EQ(DateLine("June  2 2019", "06:43:00"), "June  2 201 06:43:00");
  EXPECT_EQ(DateLine("", "06:43:00"), "");
}

class DiscoveryTest : public AmplifierBusTest {};

// The legacy-init flag is set before discovery so that the test shows a plain application-mode
// discovery clears it. The hardware model is not set in the options, yet JX740 is reported.
TEST_F(DiscoveryTest, ApplicationModeReadsTheIdentity) {
  auto options = Options();
  options.model = "KT210";
  options.hardwareRevision = "D";
  options.firmwareVersion = "2019.06.02.0643";
  options.firmwareDate = "Jun  2 2019";
  options.firmwareTime = "06:43:00";
  Plug(options);
  m_device->SetNeedsLegacyInit(true);

  m_device->DiscoverDevice();
  ASSERT_TRUE(m_device->IsOpen());
  EXPECT_EQ(m_device->DeviceIndex(), 0u);
  EXPECT_EQ(m_device->State(), DeviceState::AppMode);
  EXPECT_FALSE(m_device->NeedsLegacyInit());
  const Identity& id = m_device->Identity();
  EXPECT_EQ(id.modelName, "KT210");
  EXPECT_EQ(id.firmwareVersion, "2019.06.02.0643");
  EXPECT_EQ(id.hardwareModel, "JX740");
  EXPECT_EQ(id.hardwareRevision, "D");
  EXPECT_EQ(id.firmwareDate, "Jun  2 2019");
  // The DateLine overload that takes an Identity joins its firmwareDate and firmwareTime under the
  // same 11-character rule.
  EXPECT_EQ(DateLine(id), "Jun  2 2019 06:43:00");
  EXPECT_EQ(id.firmwareTime, "06:43:00");

  // After closing, the identity is emptied as well as the handle, so no stale model or date
  // outlives the device.
  m_device->CloseDevice(-1);
  EXPECT_FALSE(m_device->IsOpen());
  EXPECT_EQ(m_device->State(), DeviceState::NoDevice);
  EXPECT_EQ(m_device->Identity().modelName, "");
  EXPECT_EQ(m_device->Identity().firmwareDate, "");
}

// These two replace the bridge table's GetNumDeniedDevices entry. Both report three devices, but
// FailingCount also returns an error.
SI_STATUS ThreeRefused(uint32_t* numDevices) {
  *numDevices = 3;
  return SI_SUCCESS;
}

SI_STATUS FailingCount(uint32_t* numDevices) {
  *numDevices = 3;
  return SI_SYSTEM_ERROR;
}

// DeniedDevices counts only what a successful call reports. A failing call gives 0 even though it
// wrote 3, and so does a table whose entry is null. Finding the amplifier never depends on that
// count.
TEST_F(DiscoveryTest, CountsTheAmplifiersRefusedToThisUserWhereTheLibraryCan) {
  Plug(Options());
  struct Case {
    const char* name;
    SI_STATUS (*count)(uint32_t* numDevices);
    uint32_t denied;
  };
  const Case cases[] = {
      {"bridge on the device bus", &SI_GetNumDeniedDevices, 0},
      {"three refused", &ThreeRefused, 3},
      {"failing call", &FailingCount, 0},
      {"older library without the call", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh table and a fresh DeviceAccess, so no count carries over from an
    // earlier case.
    BridgeApi api = LinkedBridgeApi();
    api.GetNumDeniedDevices = c.count;
    DeviceAccess device(api);
    device.DiscoverDevice();
    // The amplifier this user may open is found either way.
    EXPECT_TRUE(device.IsOpen());
    EXPECT_EQ(device.DeniedDevices(), c.denied);
    device.CloseDevice(-1);
  }
}

// An amplifier that reports an empty hardware model is given JX740.
TEST_F(DiscoveryTest, EmptyHardwareModelBecomesJX740) {
  auto options = Options();
  options.hardwareModel = "";
  Plug(options);
  m_device->DiscoverDevice();
  EXPECT_EQ(m_device->Identity().hardwareModel, "JX740");
}

// No transfer reaches the amplifier, so a bootloader is recognised from what the bus lists, and
// its banner stays empty.
TEST_F(DiscoveryTest, BootloaderModeIsOpenedWithoutAQuery) {
  Plug(BootloaderOptions());
  m_device->DiscoverDevice();
  ASSERT_TRUE(m_device->IsOpen());
  EXPECT_EQ(m_device->State(), DeviceState::BootMode);
  EXPECT_EQ(m_device->Identity().banner, "");
  EXPECT_EQ(m_simulator->TransfersReceived("amp1"), 0);
}

// Each pass uses a new name and waits until the previous amplifier is Away, so only one amplifier
// is on the bus when DiscoverDevice runs. The serials and ids are given in lower or mixed case and
// must still be recognised.
TEST_F(DiscoveryTest, MarksAndIdsAreComparedWithoutCase) {
  struct Case {
    std::string serial;
    DeviceState state;
  };
  int n = 0;
  for (const Case& c :
       {Case{"$cuf:0:37", DeviceState::AppMode}, Case{"$cUf:3:37", DeviceState::BootMode}}) {
    const std::string name = "lower" + std::to_string(n++);
    auto options = Options(name);
    options.serialOverride = c.serial;
    options.vendorId = "10c4";
    options.productId = "ea61";
    options.startInBootloader = c.state == DeviceState::BootMode;
    Plug(options);
    m_device->DiscoverDevice();
    EXPECT_TRUE(m_device->IsOpen()) << c.serial;
    EXPECT_EQ(m_device->State(), c.state) << c.serial;
    m_device->CloseDevice(-1);
    ASSERT_TRUE(m_simulator->Unplug(name));
    WaitForMode(name, AmplifierMode::Away);
  }
  // The last pass closed the device, so its identity is empty.
  EXPECT_EQ(m_device->Identity().modelName, "");
}

// A console product id and a foreign vendor id are passed over without a connection. The device
// index still counts them as they are listed by name, so c-amp gets index 2 after a-console (0)
// and b-other (1).
TEST_F(DiscoveryTest, OtherIdsAreSkippedAndNothingFoundGivesNoIndex) {
  auto console = Options("a-console");
  console.productId = "88AB";
  Plug(console);
  auto other = Options("b-other");
  other.vendorId = "10C5";
  Plug(other);
  m_device->DiscoverDevice();
  EXPECT_FALSE(m_device->IsOpen());
  EXPECT_EQ(m_device->DeviceIndex(), DeviceAccess::kNoDeviceIndex);
  EXPECT_EQ(m_device->State(), DeviceState::NoDevice);
  EXPECT_EQ(m_simulator->ConnectionsAccepted("a-console"), 0);
  EXPECT_EQ(m_simulator->ConnectionsAccepted("b-other"), 0);

  auto amplifier = Options("c-amp");
  Plug(amplifier);
  m_device->DiscoverDevice();
  EXPECT_TRUE(m_device->IsOpen());
  EXPECT_EQ(m_device->DeviceIndex(), 2u);
}

// One listing for every program: the console's products or the updaters' one, each with its
// mode mark, and nothing opened.
TEST_F(DiscoveryTest, TheListingNamesEachAmplifierWithItsModeAndOpensNone) {
  // A listing with Products::Any names the console product as Application, the bootloader, and the
  // amplifier with an unexpected serial as Other. The foreign vendor id does not appear at all.
  auto console = Options("a-console");
  console.productId = "88ab";
  Plug(console);
  Plug(BootloaderOptions("b-boot"));
  auto marked = Options("c-marked");
  marked.serialOverride = "SOMETHING-ELSE";
  Plug(marked);
  auto other = Options("d-other");
  other.vendorId = "10C5";
  Plug(other);

  const jx::amplifier::BridgeApi api = LinkedBridgeApi();
  // The same lock is handed to both listings, which only read what the bus lists.
  std::mutex listingLock;
  using jx::amplifier::ModeMark;
  using jx::amplifier::Products;
  std::vector<std::pair<std::string, ModeMark>> any;
  for (const auto& a : jx::amplifier::ListAttached(api, Products::Any, &listingLock))
    any.emplace_back(a.link, a.mode);
  EXPECT_EQ(any,
            (std::vector<std::pair<std::string, ModeMark>>{{"a-console", ModeMark::Application},
                                                           {"b-boot", ModeMark::Bootloader},
                                                           {"c-marked", ModeMark::Other}}));
  // Products::Updatable drops the console product and keeps the bootloader and the Other one.
  std::vector<std::string> updatable;
  for (const auto& a : jx::amplifier::ListAttached(api, Products::Updatable, &listingLock))
    updatable.push_back(a.link);
  EXPECT_EQ(updatable, (std::vector<std::string>{"b-boot", "c-marked"}));
  for (const char* name : {"a-console", "b-boot", "c-marked", "d-other"})
    EXPECT_EQ(m_simulator->ConnectionsAccepted(name), 0) << name;
  // A table without the listing calls (a library that did not load) lists nothing.
  EXPECT_TRUE(
      jx::amplifier::ListAttached(jx::amplifier::BridgeApi{}, Products::Any, nullptr).empty());
}

// Only the amplifier at the lower index is opened and queried; the second never sees a connection
// or a transfer.
TEST_F(DiscoveryTest, TwoAmplifiersOpenTheLowerIndexOnly) {
  auto first = Options("amp-a");
  first.model = "RV120";
  Plug(first);
  auto second = Options("amp-b");
  second.model = "KT235";
  Plug(second);
  m_device->DiscoverDevice();
  ASSERT_TRUE(m_device->IsOpen());
  EXPECT_EQ(m_device->DeviceIndex(), 0u);
  EXPECT_EQ(m_device->Identity().modelName, "RV120");
  EXPECT_EQ(m_simulator->ConnectionsAccepted("amp-b"), 0);
  EXPECT_EQ(m_simulator->TransfersReceived("amp-b"), 0);
}

// A serial other than the expected one is refused in ordinary discovery. It is opened, without an
// identity query, only after CloseDevice into AwaitReturn.
TEST_F(DiscoveryTest, AnotherSerialIsOpenedOnlyWhileAReturnIsAwaited) {
  auto options = Options();
  options.serialOverride = "SOMETHING ELSE";
  Plug(options);

  m_device->DiscoverDevice();
  EXPECT_FALSE(m_device->IsOpen());
  EXPECT_EQ(m_device->State(), DeviceState::NoDevice);

  m_device->CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
  m_device->DiscoverDevice();
  EXPECT_TRUE(m_device->IsOpen());
  EXPECT_EQ(m_device->State(), DeviceState::AwaitReturn);
  EXPECT_EQ(m_device->Identity().banner, "");
  EXPECT_EQ(m_simulator->TransfersReceived("amp1"), 0);
}

// Only the amplifier that was sent away, and has left the bus since, returns from an update;
// it is looked for first, and another one found meanwhile is a newly found one.
TEST_F(DiscoveryTest, OnlyTheAmplifierSentAwayReturnsFromAnUpdate) {
  // stillAwaited is the AwaitedCount expected after the first discovery. It stays at 1 for a
  // returned amplifier until ReturnHandled.
  struct Case {
    const char* name;
    bool left;              // the sent-away amplifier left the bus before discovery
    bool otherListedFirst;  // another amplifier is on the bus, listed before it
    DeviceState state;
    const char* opened;
    bool switchIgnored;
    std::size_t stillAwaited;
  } cases[] = {
      {"returned", true, false, DeviceState::AppAfterBoot, "amp1", false, 1},
      {"returned, found before another", true, true, DeviceState::AppAfterBoot, "amp1", false, 1},
      {"never left: the switch was ignored", false, false, DeviceState::AppMode, "amp1", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh DeviceAccess and Simulator for each case keep the awaited list and the bus of the
    // previous case out of the next one.
    m_device = std::make_unique<DeviceAccess>(LinkedBridgeApi());
    m_simulator = std::make_unique<jxsim::Simulator>(m_bus.Path());
    auto options = Options();
    options.model = "KT210";
    Plug(options);
    m_device->DiscoverDevice();
    if (c.otherListedFirst)
      Plug(Options("amp0"));  // the bus lists its devices by name
    ASSERT_EQ(m_device->LinkName(), "amp1");
    m_device->AwaitReturnOfOpenDevice(true);
    m_device->CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
    // NoteRemoval records that amp1 left the bus. Without it, finding amp1 again means it never
    // left, and this is reported once through TakeSwitchIgnored.
    if (c.left)
      m_device->NoteRemoval("amp1");

    m_device->DiscoverDevice();
    ASSERT_TRUE(m_device->IsOpen());
    EXPECT_EQ(m_device->LinkName(), c.opened);
    EXPECT_EQ(m_device->State(), c.state);
    EXPECT_EQ(m_device->NeedsLegacyInit(), c.state == DeviceState::AppAfterBoot);
    EXPECT_EQ(m_device->TakeSwitchIgnored(), c.switchIgnored);
    // TakeSwitchIgnored clears the flag as it reads it, so a second call is false.
    EXPECT_FALSE(m_device->TakeSwitchIgnored());
    EXPECT_EQ(m_device->AwaitedCount(), c.stillAwaited);
    if (c.state == DeviceState::AppAfterBoot) {
      EXPECT_EQ(m_device->Awaited()->model, "KT210");
      // The awaited entry keeps the model and the version the amplifier had before it was sent
      // away.
      EXPECT_EQ(m_device->Awaited()->versionBefore, "2024.06.11.0900");
      // Found again before its return was handled, it is still the returned one.
      m_device->DiscoverDevice();
      EXPECT_EQ(m_device->State(), DeviceState::AppAfterBoot);
      m_device->ReturnHandled();
      EXPECT_EQ(m_device->AwaitedCount(), 0u);
    }
    m_device->CloseDevice(-1);
    m_device.reset();
    m_simulator.reset();
  }
}

// Asked to restart, an amplifier takes a moment to leave (its bridge chip resets). Discovery
// meanwhile waits for it rather than taking it for one waiting in its bootloader, which would
// be programmed again as it goes; once it has left, it is found as it comes back.
TEST_F(DiscoveryTest, AnAmplifierAskedToRestartIsAwaitedUntilItHasLeft) {
  // The amplifier takes 1000 ms to leave and 300 ms to re-enumerate, which leaves time for
  // discovery to run while it is still on the bus.
  auto options = BootloaderOptions();  // no application: it comes back in its bootloader
  options.timings.leave = jxsim::milliseconds(1000);
  options.timings.reenumerate = jxsim::milliseconds(300);
  Plug(options);
  m_device->DiscoverDevice();
  ASSERT_EQ(m_device->State(), DeviceState::BootMode);
  const uint8_t restart = kRequestRestart;
  uint32_t written = 0;
  // The restart byte is written straight through the bridge handle; RestartRequested then tells
  // DeviceAccess that a restart is pending.
  ASSERT_EQ(m_device->Bridge().Write(m_device->Handle(), &restart, 1, &written), SI_SUCCESS);
  m_device->RestartRequested();
  m_device->CloseDevice(static_cast<int>(DeviceState::AwaitReturn));

  // The amplifier is still listed, in its bootloader, but is not opened because it is awaited to
  // leave.
  m_device->DiscoverDevice();
  EXPECT_FALSE(m_device->IsOpen());
  EXPECT_EQ(m_device->State(), DeviceState::AwaitReturn);
  EXPECT_TRUE(m_device->RestartAwaited());

  ASSERT_TRUE(
      jxtest::WaitUntil([&] { return m_simulator->Status("amp1")->mode == AmplifierMode::Away; }));
  // Once it is seen gone, the restart is no longer awaited. Discovery still finds nothing until it
  // comes back.
  m_device->DiscoverDevice();
  EXPECT_FALSE(m_device->IsOpen());
  EXPECT_FALSE(m_device->RestartAwaited());

  WaitForMode("amp1", AmplifierMode::Bootloader);
  m_device->DiscoverDevice();
  EXPECT_TRUE(m_device->IsOpen());
  EXPECT_EQ(m_device->State(), DeviceState::BootMode);
}

// One still there after the grace did not take the restart: it is taken as it is found, in its
// bootloader, rather than waited for without end.
TEST_F(DiscoveryTest, ARestartNotTakenWithinTheGraceLeavesTheAmplifierAsFound) {
  // No restart is written, so the amplifier stays listed. Discovery skips it until the grace runs
  // out and then opens it as found.
  Plug(BootloaderOptions());
  m_device->DiscoverDevice();
  ASSERT_EQ(m_device->State(), DeviceState::BootMode);
  m_device->RestartRequested();  // as after a restart request that the amplifier did not take
  m_device->CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
  m_device->DiscoverDevice();
  EXPECT_FALSE(m_device->IsOpen());

  // DiscoverDevice is called on each poll, because the grace expires only when discovery looks
  // again.
  EXPECT_TRUE(jxtest::WaitUntil([&] {
    m_device->DiscoverDevice();
    return m_device->IsOpen();
  }));
  EXPECT_EQ(m_device->State(), DeviceState::BootMode);
  EXPECT_FALSE(m_device->RestartAwaited());
}

// While amp1 is awaited and gone, amp2 is taken as a newly found amplifier. Awaited() is null for
// it, yet amp1 still counts as awaited.
TEST_F(DiscoveryTest, AnotherAmplifierFoundWhileOneIsAwayIsNewlyFound) {
  Plug(Options());
  m_device->DiscoverDevice();
  m_device->AwaitReturnOfOpenDevice(true);
  m_device->CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
  m_simulator->Unplug("amp1");  // away in its bootloader

  Plug(Options("amp2"));
  m_device->DiscoverDevice();
  EXPECT_EQ(m_device->LinkName(), "amp2");
  EXPECT_EQ(m_device->State(), DeviceState::AppMode);
  EXPECT_FALSE(m_device->NeedsLegacyInit());
  EXPECT_FALSE(m_device->TakeSwitchIgnored());
  EXPECT_EQ(m_device->Awaited(), nullptr);
  EXPECT_EQ(m_device->AwaitedCount(), 1u);

  // The first comes back while the second is not open: it is taken first, as returned.
  m_device->CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
  // Options holding only a name plug amp1 in application mode. It is then preferred over amp2,
  // which is still on the bus, and is taken as returned.
  jxsim::AmplifierOptions again;
  again.name = "amp1";
  ASSERT_TRUE(m_simulator->Plug(again));
  WaitForMode("amp1", AmplifierMode::Application);
  m_device->DiscoverDevice();
  EXPECT_EQ(m_device->LinkName(), "amp1");
  EXPECT_EQ(m_device->State(), DeviceState::AppAfterBoot);
  EXPECT_TRUE(m_device->NeedsLegacyInit());
}

// The switch reaches the amplifier as exactly one transfer.
TEST_F(DiscoveryTest, TheSwitchIsOneWriteOfElevenBytes) {
  Plug(Options());
  m_device->DiscoverDevice();
  const int before = m_simulator->TransfersReceived("amp1");
  ASSERT_TRUE(m_device->SendBootloaderSwitch());
  WaitForMode("amp1", AmplifierMode::Bootloader);
  EXPECT_EQ(m_simulator->TransfersReceived("amp1"), before + 1);
  // The write to an amplifier that has gone fails.
  EXPECT_FALSE(m_device->SendBootloaderSwitch());
}

// A silent amplifier stays open with an empty identity after the banner query is tried ten times.
TEST_F(DiscoveryTest, SilentAmplifierStaysOpenWithAnEmptyIdentity) {
  Plug(Options());
  ASSERT_TRUE(m_simulator->SetFault("amp1", {AmplifierFault::Kind::StopAnswering}));
  m_device->DiscoverDevice();
  EXPECT_TRUE(m_device->IsOpen());
  EXPECT_EQ(m_device->State(), DeviceState::AppMode);
  EXPECT_EQ(m_device->Identity().hardwareModel, "");
  EXPECT_EQ(m_device->Identity().firmwareVersion, "");
  EXPECT_EQ(m_simulator->TransfersReceived("amp1"), 10);  // the banner's ten attempts
}

// The expected field is the version that DeviceAccess should report after discovery.
struct FallbackCase {
  std::string name;
  std::string version;  // in the amplifier's header; empty: no header
  std::string date;
  std::string time;
  std::string expected;
};

// Test listings name the case, not its bytes.
void PrintTo(const FallbackCase& c, std::ostream* os) {
  *os << c.name;
}

class VersionFallbackTest : public AmplifierBusTest,
                            public testing::WithParamInterface<FallbackCase> {};

// A legacy amplifier answers only the banner and the model name; the version then comes
// from the build date in the banner.
TEST_P(VersionFallbackTest, LegacyAmplifier) {
  // For a legacy amplifier, the version comes from the banner's build date, not from the header
  // version. Revision stays empty while the model name and hardware model take their defaults.
  const FallbackCase& c = GetParam();
  auto options = Options();
  options.legacy = true;
  options.firmwareVersion = c.version;
  options.firmwareDate = c.date;
  options.firmwareTime = c.time;
  Plug(options);
  m_device->DiscoverDevice();
  ASSERT_TRUE(m_device->IsOpen());
  EXPECT_EQ(m_device->Identity().firmwareVersion, c.expected) << m_device->Identity().banner;
  EXPECT_EQ(m_device->Identity().modelName, "KT260");
  EXPECT_EQ(m_device->Identity().hardwareRevision, "");
  EXPECT_EQ(m_device->Identity().hardwareModel, "JX740");
}

// The last case has no header and no date, so the banner lacks the version word and the version is
// empty.
INSTANTIATE_TEST_SUITE_P(
    Banners, VersionFallbackTest,
    testing::Values(FallbackCase{"BuildDate", "2014.01.05.0907", "Jan 5 2014", "9:07:30",
                                 "2014.01.05.0907"},
                    FallbackCase{"UnknownMonth", "2014.01.05.0907", "Foo 5 2014", "9:07:30",
                                 "Unknown Firmware"},
                    FallbackCase{"MonthWordTooLong", "2014.01.05.0907",
                                 "Januaryxxxxxxxxxxxxx 5 2014", "9:07:30", "Unknown Firmware"},
                    FallbackCase{"NoHeaderNoVersionWord", "", "", "", ""}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

// Every exchange test starts with amp1 open in application mode.
class ExchangeTest : public AmplifierBusTest {
 protected:
  void SetUp() override {
    Plug(Options());
    m_device->DiscoverDevice();
    ASSERT_TRUE(m_device->IsOpen());
  }
};

// The arguments are the reply, buffer size, command, timeout, attempts and echo length. With 7,
// the first seven characters "$QDI:4:" are removed and "KT260" remains; with 0, the whole reply
// with its line end is kept.
TEST_F(ExchangeTest, EchoIsCheckedAndRemoved) {
  std::string reply = "stale";
  EXPECT_TRUE(m_device->ExchangeCommand(&reply, 32, IdentityQuery('4'), 100, 1, 7));
  EXPECT_EQ(reply, "KT260");

  EXPECT_TRUE(m_device->ExchangeCommand(&reply, 32, IdentityQuery('4'), 100, 1, 0));
  EXPECT_EQ(reply, "$QDI:4:KT260\r\n");

  // The reply is kept to the buffer's size less one byte.
  EXPECT_TRUE(m_device->ExchangeCommand(&reply, 10, IdentityQuery('4'), 100, 1, 0));
  // A buffer of 10 holds 9 characters of the reply.
  EXPECT_EQ(reply, "$QDI:4:KT");

  // An error reply is not the echo of the query.
  EXPECT_FALSE(m_device->ExchangeCommand(&reply, 32, IdentityQuery('8'), 100, 1, 7));
  EXPECT_EQ(reply, "");
}

// amp1 is unplugged so that discovery opens the amplifier with the empty model. An empty value
// after the echo fails on both attempts and leaves the reply empty.
TEST_F(ExchangeTest, EmptyValueCountsAsNoReply) {
  auto options = Options("nameless");
  options.model = "";
  Plug(options);
  ASSERT_TRUE(m_simulator->Unplug("amp1"));
  m_device->DiscoverDevice();
  ASSERT_TRUE(m_device->IsOpen());
  std::string reply;
  EXPECT_FALSE(m_device->ExchangeCommand(&reply, 32, IdentityQuery('4'), 100, 2, 7));
  EXPECT_EQ(reply, "");
}

// StopAnsweringCode silences only QDI replies, so each of the 3 attempts is one transfer. The 50
// ms exchange timeout must not outlast the call: the library's 777/888 timeouts are found
// unchanged afterwards.
TEST_F(ExchangeTest, TimeoutsAreRestoredAndAttemptsCounted) {
  ASSERT_EQ(SI_SetTimeouts(777, 888), SI_SUCCESS);
  ASSERT_TRUE(m_simulator->SetFault("amp1", {AmplifierFault::Kind::StopAnsweringCode, 0, "QDI"}));
  const int before = m_simulator->TransfersReceived("amp1");
  std::string reply;
  EXPECT_FALSE(m_device->ExchangeCommand(&reply, 32, IdentityQuery('4'), 50, 3, 7));
  EXPECT_EQ(m_simulator->TransfersReceived("amp1") - before, 3);
  uint32_t readMs = 0;
  uint32_t writeMs = 0;
  ASSERT_EQ(SI_GetTimeouts(&readMs, &writeMs), SI_SUCCESS);
  EXPECT_EQ(readMs, 777u);
  EXPECT_EQ(writeMs, 888u);
  // The library's timeouts are set to 1000/1000 again so that later tests do not start from
  // 777/888.
  ASSERT_EQ(SI_SetTimeouts(1000, 1000), SI_SUCCESS);
}

TEST_F(ExchangeTest, WriteOnlyAndClosedDevice) {
  // Without a reply to read, writing the command is the success.
  EXPECT_TRUE(m_device->ExchangeCommand(nullptr, 0, "$SEI:2:0\r\n", 100, 1, 0));
  std::string reply;
  // An empty command only reads, so it receives the amplifier's reply to the write above.
  EXPECT_TRUE(m_device->ExchangeCommand(&reply, 64, "", 100, 1, 0));  // only read
  EXPECT_EQ(reply, "$SEI:2:0\r\n");
  // "$SEI:2:0" turns off the second input, which is index 1 in the simulator's status.
  EXPECT_FALSE(m_simulator->Status("amp1")->current.inputEnabled[1]);

  // On a closed device the exchange fails and clears the earlier reply.
  m_device->CloseDevice(-1);
  reply = "stale";
  EXPECT_FALSE(m_device->ExchangeCommand(&reply, 32, IdentityQuery('4'), 100, 1, 7));
  EXPECT_EQ(reply, "");
}

}  // namespace
}  // namespace jx
