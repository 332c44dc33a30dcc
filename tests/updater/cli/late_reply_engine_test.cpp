// The command-line updater's engine with amplifiers whose replies come late, as they do behind a
// busy host or a hub: each reply is waited for, so every amplifier goes through in one pass.
#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "linked_bridge_api.h"
#include "parallel_updater.h"

namespace jx::test {

using namespace jx::amplifier;
namespace {

TEST_F(CliBusTest, FourAtOnceWithLateRepliesEachUpdateInOnePass) {
  const std::vector<std::string> names{"amp1", "amp2", "amp3", "amp4"};
  for (const std::string& name : names) {
    jxsim::AmplifierOptions options = Options(name);
    options.timings = jxsim::AmplifierTimings{};  // the amplifier's own erase and write times
    Plug(options);
    m_simulator->SetFault(name, {.kind = jxsim::AmplifierFault::Kind::AnswerLate,
                                 .delay = std::chrono::milliseconds(150),
                                 .fromPage = 20,
                                 .toPage = 25});
  }
  RecordingListener listener;
  update::FlashRequest request;
  request.image = &BuiltIn().image;
  const update::FlashSummary summary = update::RunFlash(LinkedBridgeApi(), request, listener);

  for (const std::string& name : names) {
    EXPECT_EQ(summary.outcomes.at(name), update::Outcome::Updated) << name;
    EXPECT_EQ(VersionOf(name), kBuiltInVersion) << name;
    EXPECT_EQ(listener.Attempts(name), std::vector<std::string>{"updated/"}) << name;
  }
}

}  // namespace
}  // namespace jx::test
