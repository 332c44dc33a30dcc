// The engine of the command-line updater against virtual amplifiers: many updated at once,
// each through the window's steps, one's trouble never stopping the others.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "amplifier_scan.h"
#include "bootloader_constants.h"
#include "bus_server.h"
#include "cli_fixture.h"
#include "device_access.h"
#include "device_holder.h"
#include "linked_bridge_api.h"
#include "parallel_updater.h"
#include "scripted_amplifier.h"
#include "wait_until.h"

namespace jx::test {

using amplifier::DeviceAccess;

using namespace jx::amplifier;
namespace {

using update::Outcome;
using update::Phase;

class UpdateEngineTest : public CliBusTest {
 protected:
  update::FlashSummary Flash(update::FlashRequest request = {}) {
    request.image = &BuiltIn().image;
    return update::RunFlash(LinkedBridgeApi(), request, m_listener);
  }
  // Runs the request on another thread, so that the test can act while it runs.
  std::future<update::FlashSummary> FlashLater(update::FlashRequest request = {}) {
    request.image = &BuiltIn().image;
    return std::async(std::launch::async, [this, request] {
      return update::RunFlash(LinkedBridgeApi(), request, m_listener);
    });
  }

  RecordingListener m_listener;
};

TEST_F(UpdateEngineTest, BuiltInImageIsUsable) {
  ASSERT_TRUE(BuiltIn().usable) << BuiltIn().problem;
  EXPECT_EQ(BuiltIn().image.fwVersion, kBuiltInVersion);
}

// Four at once: one leaves the bus at a middle page and is plugged in again, in its
// bootloader; it is finished, and the three others are not held up by it.
TEST_F(UpdateEngineTest, FourInParallelOneLeavingMidwayAllEndUpToDate) {
  for (const char* name : {"amp1", "amp2", "amp3", "amp4"})
    Plug(Options(name));
  m_simulator->SetFault("amp3", {jxsim::AmplifierFault::Kind::LeaveAtPage, 30});

  auto running = FlashLater();
  ASSERT_TRUE(jxtest::WaitUntil(
      [&] {
        const auto attempts = m_listener.Attempts("amp3");
        return !attempts.empty() && attempts.front() == "failed/program";
      },
      std::chrono::seconds{30}));
  ASSERT_TRUE(
      m_simulator->WaitForMode("amp3", jxsim::AmplifierMode::Away, std::chrono::seconds{10}));
  ASSERT_TRUE(m_simulator->Plug(Options("amp3")));
  const update::FlashSummary summary = running.get();

  for (const char* name : {"amp1", "amp2", "amp3", "amp4"}) {
    EXPECT_EQ(summary.outcomes.at(name), Outcome::Updated) << name;
    EXPECT_EQ(VersionOf(name), kBuiltInVersion) << name;
  }
  EXPECT_TRUE(summary.AllUpToDate());
  EXPECT_EQ(m_listener.Attempts("amp3"), (std::vector<std::string>{"failed/program", "updated/"}));
  EXPECT_EQ(m_listener.Attempts("amp1"), std::vector<std::string>{"updated/"});
}

// A failed attempt says why, and what happened next: one that stayed on the bus was
// restarted; one that left was not, and the page it left at is told.
TEST_F(UpdateEngineTest, AFailedAttemptSaysWhyAndWhatFollowed) {
  Plug(Options("late"));
  Plug(Options("leaving"));
  jxsim::AmplifierFault late{jxsim::AmplifierFault::Kind::AnswerLate};
  late.delay = std::chrono::milliseconds{1500};
  late.fromPage = 30;
  late.toPage = 30;
  m_simulator->SetFault("late", late);
  m_simulator->SetFault("leaving", {jxsim::AmplifierFault::Kind::LeaveAtPage, 30});

  auto running = FlashLater();
  const auto failedAttempt = [&](const std::string& link, Phase phase) {
    return jxtest::WaitUntil(
        [&] {
          const auto events = m_listener.Events(link, phase);
          return !events.empty() && events.front().attempt == 1;
        },
        std::chrono::seconds{30});
  };
  ASSERT_TRUE(failedAttempt("late", Phase::AwaitingReturn));
  m_simulator->SetFault("late", {jxsim::AmplifierFault::Kind::Clear});
  ASSERT_TRUE(failedAttempt("leaving", Phase::Left));
  ASSERT_TRUE(
      m_simulator->WaitForMode("leaving", jxsim::AmplifierMode::Away, std::chrono::seconds{10}));
  ASSERT_TRUE(m_simulator->Plug(Options("leaving")));
  const update::FlashSummary summary = running.get();

  EXPECT_EQ(summary.outcomes.at("late"), Outcome::Updated);
  EXPECT_EQ(summary.outcomes.at("leaving"), Outcome::Updated);
  const update::UpdateEvent restarted = m_listener.Events("late", Phase::AwaitingReturn).front();
  EXPECT_NE(restarted.message.find("Page 30"), std::string::npos) << restarted.message;
  EXPECT_TRUE(m_listener.Events("late", Phase::Left).empty());
  const update::UpdateEvent left = m_listener.Events("leaving", Phase::Left).front();
  EXPECT_EQ(left.atPage, 30);
  EXPECT_NE(left.message.find("Page 30"), std::string::npos) << left.message;
  // It left: nothing restarted it, and no later "left" says it again.
  EXPECT_EQ(m_listener.Events("leaving", Phase::Left).size(), 1u);
  for (const update::UpdateEvent& event : m_listener.Events("leaving", Phase::AwaitingReturn))
    EXPECT_EQ(event.attempt, 0);
}

// Each trouble is one amplifier's alone: it is reported (and recorded as the window records
// it) while the healthy one beside it is updated.
struct TroubleCase {
  const char* name;
  std::function<void(jxsim::AmplifierOptions&)> setUp;
  std::optional<jxsim::AmplifierFault> fault;
  const char* attempt;
  bool flashUnchanged;  // nothing was erased
};

void PrintTo(const TroubleCase& c, std::ostream* os) {
  *os << c.name;
}

class TroubleTest : public UpdateEngineTest, public testing::WithParamInterface<TroubleCase> {};

TEST_P(TroubleTest, FailsAloneWhileTheOtherIsUpdated) {
  const TroubleCase& trouble = GetParam();
  jxsim::AmplifierOptions options = Options("bad");
  if (trouble.setUp)
    trouble.setUp(options);
  Plug(options);
  Plug(Options("good"));
  if (trouble.fault)
    m_simulator->SetFault("bad", *trouble.fault);
  const auto flashBefore = m_simulator->Flash("bad");

  const update::FlashSummary summary = Flash();

  EXPECT_EQ(summary.outcomes.at("bad"), Outcome::Failed);
  EXPECT_EQ(summary.outcomes.at("good"), Outcome::Updated);
  EXPECT_FALSE(summary.AllUpToDate());
  EXPECT_TRUE(m_listener.Saw("bad", Phase::Failed));
  EXPECT_EQ(m_listener.Attempts("bad"), std::vector<std::string>{trouble.attempt});
  EXPECT_EQ(VersionOf("good"), kBuiltInVersion);
  if (trouble.flashUnchanged) {
    EXPECT_FALSE(m_listener.Saw("bad", Phase::Programming));
    EXPECT_EQ(m_simulator->Flash("bad"), flashBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TroubleTest,
    testing::Values(TroubleCase{"IgnoresTheSwitch", nullptr,
                                jxsim::AmplifierFault{
                                    jxsim::AmplifierFault::Kind::IgnoreBootloaderSwitch},
                                "switch ignored/switch", true},
                    // The built-in image reaches page 54: a 16 KB controller holds pages up to 31.
                    TroubleCase{"SixteenKilobyteController",
                                [](jxsim::AmplifierOptions& options) { options.deviceCode = 0x81; },
                                std::nullopt, "refused/check", true},
                    TroubleCase{"UnknownController",
                                [](jxsim::AmplifierOptions& options) { options.deviceCode = 0x90; },
                                std::nullopt, "failed/identify", true}),
    [](const testing::TestParamInfo<TroubleCase>& info) { return info.param.name; });

// One whose programming fails every time comes back in its bootloader after each attempt and
// is programmed again, kProgramAttempts times in all; then it is given up, and says so.
TEST_F(UpdateEngineTest, AnAmplifierThatFailsEveryProgrammingIsGivenUpAfterItsAttempts) {
  Plug(Options("failing"));
  jxsim::AmplifierFault wrong{jxsim::AmplifierFault::Kind::WrongCrc, 20};
  wrong.times = 0;  // every CRC of page 20 is wrong
  m_simulator->SetFault("failing", wrong);

  const update::FlashSummary summary = Flash();

  EXPECT_EQ(summary.outcomes.at("failing"), Outcome::Failed);
  std::vector<std::string> attempts(kProgramAttempts, "failed/program");
  attempts.push_back("failed/program");
  EXPECT_EQ(m_listener.Attempts("failing"), attempts);
  EXPECT_EQ(m_listener.Message("failing", Phase::Failed),
            "The amplifier came back in its bootloader after 3 attempts.");
  const auto restarted = m_listener.Events("failing", Phase::AwaitingReturn);
  ASSERT_EQ(restarted.size(), static_cast<std::size_t>(kProgramAttempts));
  EXPECT_EQ(restarted.back().attempt, kProgramAttempts);
  EXPECT_EQ(restarted.back().message, "CRC Mismatch on Page 20");
  EXPECT_EQ(m_simulator->Status("failing")->mode, jxsim::AmplifierMode::Bootloader);
}

// A bridge chip can take seconds to leave the bus after the switch: it is waited for, and
// only one still in its application after the leave wait ignored the switch.
TEST_F(UpdateEngineTest, OneSlowToLeaveIsWaitedForAndOneThatStaysIgnoredTheSwitch) {
  jxsim::BusServer server(m_bus.Path());
  const auto slow = jxtest::ScriptedAmplifier::Attach(
      server, "slow", {.serial = "$CUF:0:37"},
      [&server](std::string_view transfer, int) -> std::vector<std::string> {
        if (transfer.starts_with("$SUF:3:37"))
          server.Post(std::chrono::milliseconds{1500}, [&server] { server.Detach("slow"); });
        if (transfer.starts_with("$QDI:1"))
          return {"$QDI:1:JX740\r\n"};
        return {};
      });
  ASSERT_NE(slow, nullptr);
  Plug(Options("ignoring"));
  m_simulator->SetFault("ignoring", {jxsim::AmplifierFault::Kind::IgnoreBootloaderSwitch});

  update::FlashRequest request;
  request.returnWait = std::chrono::seconds{2};  // the slow one never comes back
  const update::FlashSummary summary = Flash(request);

  EXPECT_EQ(summary.outcomes.at("slow"), Outcome::Failed);
  EXPECT_EQ(m_listener.Attempts("slow"), std::vector<std::string>{"failed/switch"});
  const auto failed = m_listener.Events("slow", Phase::Failed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].message, "The amplifier did not come back in its bootloader.");
  EXPECT_EQ(m_listener.Attempts("ignoring"), std::vector<std::string>{"switch ignored/switch"});
}

// An amplifier that another program holds open (a console connected to it) is tried again for
// a while, then reported; nothing reaches it, and the one beside it is updated.
TEST_F(UpdateEngineTest, AnAmplifierAnotherProgramHoldsIsReportedAndTheOtherUpdated) {
  Plug(Options("held"));
  Plug(Options("free"));
  jxtest::DeviceHolder holder("held");
  ASSERT_EQ(holder.OpenStatus(), SI_SUCCESS);

  std::mutex listingLock;
  const std::vector<update::IdentifiedAmplifier> listed =
      update::IdentifyAmplifiers(LinkedBridgeApi(), listingLock);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].link, "held");
  EXPECT_TRUE(listed[1].held);
  EXPECT_EQ(listed[1].identity.modelName, "");
  EXPECT_FALSE(listed[0].held);
  EXPECT_EQ(listed[0].identity.modelName, "KT260");

  const update::FlashSummary summary = Flash();
  EXPECT_EQ(summary.outcomes.at("held"), Outcome::Failed);
  EXPECT_EQ(summary.outcomes.at("free"), Outcome::Updated);
  EXPECT_EQ(m_listener.Message("held", Phase::Failed),
            "Another program, such as Korvane, holds the amplifier open; it was not updated.");
  EXPECT_TRUE(m_listener.Attempts("held").empty()) << "nothing was tried on it";
  EXPECT_EQ(m_simulator->TransfersReceived("held"), 0);
  EXPECT_EQ(VersionOf("held"), kOlder);
}

// Which amplifiers are chosen: those not up to date, all with force, one waiting in its
// bootloader always; the named ones only when named.
struct ChoiceCase {
  const char* name;
  bool force;
  bool allowOlder;
  std::vector<std::string> links;
  std::map<std::string, Outcome> expected;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class ChoiceTest : public UpdateEngineTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChoiceTest, ChoosesTheAmplifiers) {
  Plug(Options("old"));
  Plug(Options("current", kBuiltInVersion));
  jxsim::AmplifierOptions waiting = Options("waiting");
  waiting.startInBootloader = true;
  Plug(waiting);
  Plug(Options("newer", "2026.01.05.1000"));
  const auto flashBefore = m_simulator->Flash("newer");

  update::FlashRequest request;
  request.force = GetParam().force;
  request.allowOlder = GetParam().allowOlder;
  request.links = GetParam().links;
  EXPECT_EQ(Flash(request).outcomes, GetParam().expected);
  // A refused one is left exactly as it was.
  if (GetParam().expected.count("newer") != 0 &&
      GetParam().expected.at("newer") == Outcome::Refused) {
    EXPECT_EQ(m_simulator->Flash("newer"), flashBefore);
    EXPECT_TRUE(m_listener.Attempts("newer").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChoiceTest,
    testing::Values(ChoiceCase{"Default",
                               false,
                               false,
                               {},
                               {{"old", Outcome::Updated},
                                {"current", Outcome::UpToDate},
                                {"waiting", Outcome::Updated},
                                {"newer", Outcome::Refused}}},
                    // Force reinstalls the same version, and still never an older one.
                    ChoiceCase{"Forced",
                               true,
                               false,
                               {},
                               {{"old", Outcome::Updated},
                                {"current", Outcome::Updated},
                                {"waiting", Outcome::Updated},
                                {"newer", Outcome::Refused}}},
                    ChoiceCase{"OlderAllowed",
                               false,
                               true,
                               {},
                               {{"old", Outcome::Updated},
                                {"current", Outcome::UpToDate},
                                {"waiting", Outcome::Updated},
                                {"newer", Outcome::Updated}}},
                    ChoiceCase{"Named",
                               false,
                               false,
                               {"old", "absent"},
                               {{"old", Outcome::Updated}, {"absent", Outcome::Missing}}}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// Watching: one plugged in after the start is updated as it comes, until stopped.
TEST_F(UpdateEngineTest, WatchingUpdatesOnePluggedInLater) {
  Plug(Options("first"));
  std::atomic<bool> stop{false};
  update::FlashRequest request;
  request.watch = std::chrono::minutes{5};
  request.stop = [&stop] { return stop.load(); };
  auto running = FlashLater(request);

  ASSERT_TRUE(jxtest::WaitUntil([&] { return m_listener.Saw("first", Phase::Updated); },
                                std::chrono::seconds{30}));
  Plug(Options("later"));
  ASSERT_TRUE(jxtest::WaitUntil([&] { return m_listener.Saw("later", Phase::Updated); },
                                std::chrono::seconds{30}));
  stop = true;
  const update::FlashSummary summary = running.get();
  EXPECT_EQ(summary.outcomes, (std::map<std::string, Outcome>{{"first", Outcome::Updated},
                                                              {"later", Outcome::Updated}}));
}

// Exchanges with own waits leave the process-wide time-outs as they are, so that amplifiers
// on other threads never see them change.
TEST_F(UpdateEngineTest, OwnWaitsLeaveTheProcessTimeoutsAlone) {
  Plug(Options("amp1"));
  ASSERT_EQ(SI_SetTimeouts(1234, 2345), SI_SUCCESS);
  DeviceAccess device(LinkedBridgeApi());
  device.RestrictToLink("amp1");
  device.SetOwnWaits(true);
  device.DiscoverDevice();
  ASSERT_TRUE(device.IsOpen());
  EXPECT_EQ(device.Identity().firmwareVersion, kOlder);
  std::string reply;
  EXPECT_TRUE(device.ExchangeCommand(&reply, 64, "$QDI:4", 100, 1, 7));
  EXPECT_EQ(reply, "KT260");
  m_simulator->SetFault("amp1", {jxsim::AmplifierFault::Kind::StopAnswering});
  EXPECT_FALSE(device.ExchangeCommand(&reply, 64, "$QDI:4", 50, 2, 7));
  uint32_t read = 0;
  uint32_t write = 0;
  ASSERT_EQ(SI_GetTimeouts(&read, &write), SI_SUCCESS);
  EXPECT_EQ(read, 1234u);
  EXPECT_EQ(write, 2345u);
  SI_SetTimeouts(1000, 1000);
}

}  // namespace
}  // namespace jx::test
