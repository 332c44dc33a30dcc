// The window's update with an amplifier whose replies come late, as they do behind a busy host
// or a hub: every reply is waited for, so the update goes through in one pass.
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "window_fixture.h"

namespace jx {
namespace {

using jxsim::AmplifierFault;
using test::UpdaterWindowTest;

TEST_F(UpdaterWindowTest, RepliesLateOnSomePagesStillUpdateInOnePass) {
  m_timings = jxsim::AmplifierTimings{};  // the amplifier's own erase, write and return times
  Plug("amp1");
  ASSERT_TRUE(m_simulator->SetFault("amp1", {.kind = AmplifierFault::Kind::AnswerLate,
                                             .delay = std::chrono::milliseconds(150),
                                             .fromPage = 20,
                                             .toPage = 25}));
  Open();
  ASSERT_TRUE(StatusIs("Not Updated"));
  m_window->UpdateButton()->click();
  ASSERT_TRUE(StatusIs("Updated"));

  EXPECT_TRUE(m_messages.empty()) << m_messages.front();
  EXPECT_TRUE(FlashHoldsTheImage("amp1"));
  // One pass: each of the late pages was selected once ("01 14" selects page 20).
  const std::vector<std::string> received = Received("amp1");
  for (const char* selection : {"01 14", "01 19"})
    EXPECT_EQ(std::count(received.begin(), received.end(), selection), 1) << selection;
  const std::vector<std::string> history = History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(history[0]))
                .object()
                .value("result")
                .toString(),
            "updated");
}

}  // namespace
}  // namespace jx
