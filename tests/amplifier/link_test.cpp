// The link channel against virtual amplifiers: opening, the identity queries, commands and
// their answers, line assembly from the amplifier's byte stream, and closing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bus_server.h"
#include "link.h"
#include "linked_bridge_api.h"
#include "recording_listener.h"
#include "scripted_amplifier.h"
#include "simulator.h"
#include "temporary_bus.h"
#include "wait_until.h"

namespace linktest {

using namespace jx::amplifier;

using jxtest::ScriptedAmplifier;
using jxtest::TemporaryBus;
using jxtest::WaitUntil;
namespace {

using jx::CommandCode;
using jx::amplifier::Link;

// Calls TakeLine until it comes back empty and returns the lines oldest first. Tests use it to
// clear the queue, for example of the identity lines that an open leaves behind.
std::vector<std::string> DrainLines(Link& link) {
  std::vector<std::string> lines;
  while (std::optional<std::string> line = link.TakeLine()) {
    lines.push_back(*line);
  }
  return lines;
}

// Puts a simulated amplifier on a temporary bus. m_bus is declared before m_simulator because the
// simulator is built from the bus's path, and members are built in declaration order.
class LinkWithSimulator : public ::testing::Test {
 protected:
  LinkWithSimulator() { m_listener.Watch(&m_link); }

  // Plugs one KT235 amplifier under `name`, scans, and requires exactly one listed port. A failed
  // ASSERT here leaves only this helper, not the test that called it.
  void PlugAndScan(const std::string& name = "amp1") {
    jxsim::AmplifierOptions options;
    options.name = name;
    options.model = "KT235";
    ASSERT_TRUE(m_simulator.Plug(options));
    m_link.ScanPorts();
    ASSERT_EQ(m_link.PortCount(), 1);
  }

  TemporaryBus m_bus;
  jxsim::Simulator m_simulator{m_bus.Path()};
  RecordingListener m_listener;
  Link m_link{LinkedBridgeApi(), &m_listener};
};

// With no port open, SendCommand fails before anything is recorded. The queue, the pending command
// and the last command all stay empty, and no acknowledgement reaches the listener.
TEST_F(LinkWithSimulator, SendCommandWithoutAPortSendsNothing) {
  EXPECT_FALSE(m_link.SendCommand(CommandCode::SVI, '1', "05"));
  EXPECT_EQ(m_link.QueuedLines(), 0u);
  EXPECT_EQ(m_link.PendingCommand(), "");
  EXPECT_EQ(m_link.LastCommand(), "");
  EXPECT_TRUE(m_listener.Acks().empty());
}

TEST_F(LinkWithSimulator, OpenAsksForTheWholeIdentity) {
  PlugAndScan();
  const int before = m_simulator.TransfersReceived("amp1");
  ASSERT_TRUE(m_link.OpenPort(0));
  EXPECT_EQ(m_link.ConnectedPort(), 0);
  EXPECT_TRUE(m_link.IsOpen());
  // Seven more transfers means one for each identity query, $QDI:1 to $QDI:7, each sent only after
  // the one before it was answered.
  EXPECT_EQ(m_simulator.TransfersReceived("amp1"), before + 7);
  const std::vector<std::string> expected = {"$QDI:1:JX740 Version Jun 11 2024 09:00:00\r\n",
                                             "$QDI:2:JX740\r\n",
                                             "$QDI:3:C\r\n",
                                             "$QDI:4:KT235\r\n",
                                             "$QDI:5:2024.06.11.0900\r\n",
                                             "$QDI:6:Jun 11 2024\r\n",
                                             "$QDI:7:09:00:00\r\n"};
  EXPECT_EQ(DrainLines(m_link), expected);
  // Each queued identity line raised exactly one line notice.
  EXPECT_EQ(m_listener.LineNotices(), 7);
  // The final query is the last command, and its answer was an echo of the same code.
  EXPECT_EQ(m_link.LastCommand(), "$QDI:7\r\n");
  EXPECT_EQ(m_link.LastReplyKind(), CommandCode::Echo);
  // Each acknowledgement saw its own command as the last one, with nothing pending.
  const std::vector<RecordingListener::Ack> acks = m_listener.Acks();
  ASSERT_EQ(acks.size(), 7u);
  for (std::size_t i = 0; i < acks.size(); ++i) {
    // For example, acknowledgement 0 carries IdentityQuery('1') and acknowledgement 6 carries
    // IdentityQuery('7'), so the acknowledgements arrive in send order.
    EXPECT_EQ(acks[i].lastCommand, jx::IdentityQuery(static_cast<char>('1' + i)));
    EXPECT_EQ(acks[i].pendingCommand, "");
    EXPECT_TRUE(acks[i].lineLockHeld);
  }
}

TEST_F(LinkWithSimulator, OpenPortOutOfRangeLeavesTheOpenPortOpen) {
  PlugAndScan();
  ASSERT_TRUE(m_link.OpenPort(0));
  const int refreshes = m_listener.RefreshRequests();
  // With one port listed, index 1 is just past the end. Every rejected index must leave the
  // connection on port 0 untouched, and no refresh may be requested.
  for (const int index : {-1, 1, 1000}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(m_link.OpenPort(index));
    EXPECT_TRUE(m_link.IsOpen());
    EXPECT_EQ(m_link.ConnectedPort(), 0);
  }
  EXPECT_EQ(m_listener.RefreshRequests(), refreshes);
  // The connection still works: SEO on channel '4' with argument "0" clears outputEnabled[3] in
  // the simulator.
  EXPECT_TRUE(m_link.SendCommand(CommandCode::SEO, '4', "0"));
  EXPECT_FALSE(m_simulator.Status("amp1")->current.outputEnabled[3]);
}

TEST_F(LinkWithSimulator, UnopenableDeviceLeavesTheLinkClosed) {
  PlugAndScan();
  ASSERT_TRUE(m_simulator.Unplug("amp1"));
  // Clears any earlier refreshes so that the single waiting refresh below comes from the failed
  // open.
  m_listener.TakeWaitingRefreshes();
  EXPECT_FALSE(m_link.OpenPort(0));
  EXPECT_FALSE(m_link.IsOpen());
  EXPECT_EQ(m_link.ConnectedPort(), -1);
  EXPECT_EQ(m_listener.TakeWaitingRefreshes(), 1);
}

TEST_F(LinkWithSimulator, CloseWhileAReadIsOutstandingIsPromptAndRepeatable) {
  PlugAndScan();
  ASSERT_TRUE(m_link.OpenPort(0));
  m_listener.TakeWaitingRefreshes();
  const int refreshes = m_listener.RefreshRequests();
  // The idle reader now waits for output that never comes; only the stop signal ends it.
  m_link.ClosePort();
  EXPECT_FALSE(m_link.IsOpen());
  EXPECT_EQ(m_link.ConnectedPort(), -1);
  m_link.ClosePort();
  m_link.ClosePort();
  // Each ClosePort requests a refresh, even on a link that is already closed, so three closes add
  // three. The modelled queue still keeps only one of them waiting.
  EXPECT_EQ(m_listener.RefreshRequests(), refreshes + 3);
  EXPECT_EQ(m_listener.TakeWaitingRefreshes(), 1) << "a burst of refreshes leaves one";
  // The queue outlives the close; the console drains it later.
  EXPECT_EQ(m_link.QueuedLines(), 7u);
  EXPECT_FALSE(m_link.SendCommand(CommandCode::QDI, '1'));
  // The same port opens again with a fresh reader.
  ASSERT_TRUE(m_link.OpenPort(0));
  EXPECT_EQ(m_link.QueuedLines(), 14u);
}

TEST_F(LinkWithSimulator, CloseAfterTheAmplifierLeftEndsTheFailingReader) {
  PlugAndScan();
  ASSERT_TRUE(m_link.OpenPort(0));
  jxsim::AmplifierFault leave;
  leave.kind = jxsim::AmplifierFault::Kind::LeaveNow;
  // LeaveNow makes the simulated amplifier go Away. The test waits up to 5 s for that, so the
  // reader is failing before the command and the close run.
  ASSERT_TRUE(m_simulator.SetFault("amp1", leave));
  ASSERT_TRUE(
      m_simulator.WaitForMode("amp1", jxsim::AmplifierMode::Away, std::chrono::milliseconds{5000}));
  EXPECT_FALSE(m_link.SendCommand(CommandCode::SVI, '1', "05"));
  m_link.ClosePort();
  EXPECT_FALSE(m_link.IsOpen());
}

// A scripted device for answers and byte streams that a test chooses.
class LinkWithScriptedDevice : public ::testing::Test {
 protected:
  LinkWithScriptedDevice() { m_listener.Watch(&m_link); }

  // Lists and opens a device that answers only the "$QDI:1" probe; the open's identity
  // lines are drained.
  void AttachAndOpen() {
    // The device answers only the $QDI:1 probe, so the open's second identity query goes
    // unanswered.
    m_device =
        ScriptedAmplifier::Attach(m_server, "scripted", {}, ScriptedAmplifier::AnswerProbe());
    ASSERT_NE(m_device, nullptr);
    m_link.ScanPorts();
    ASSERT_EQ(m_link.PortCount(), 1);
    ASSERT_TRUE(m_link.OpenPort(0));
    DrainLines(m_link);
  }

  TemporaryBus m_bus;
  jxsim::BusServer m_server{m_bus.Path()};
  RecordingListener m_listener;
  Link m_link{LinkedBridgeApi(), &m_listener};
  std::shared_ptr<ScriptedAmplifier> m_device;
};

TEST_F(LinkWithScriptedDevice, UnansweredItemTwoSkipsItemsThreeToSeven) {
  AttachAndOpen();
  std::vector<std::string> received = m_device->Received();
  // The scan's two queries, then the open's.
  ASSERT_GE(received.size(), 2u);
  // Keeps only the last two transfers, which are the open's queries. The scan's earlier probe
  // transfers are dropped.
  received.erase(received.begin(), received.end() - 2);
  EXPECT_EQ(received, (std::vector<std::string>{"$QDI:1\r\n", "$QDI:2\r\n"}));
  EXPECT_TRUE(m_link.IsOpen());
  // No answer came to $QDI:2, so the last command stays $QDI:1. Items three to seven were never
  // sent.
  EXPECT_EQ(m_link.LastCommand(), "$QDI:1\r\n");
}

TEST_F(LinkWithScriptedDevice, WhichLinesAnswerACommand) {
  AttachAndOpen();
  struct Case {
    const char* label;
    CommandCode code;
    char channel;
    const char* argument;  // null: none
    std::string reply;     // empty: silence
    bool answered;
    CommandCode kind;
  };
  const Case cases[] = {
      {"echo", CommandCode::SVI, '1', "05", "$SVI:1:05\r\n", true, CommandCode::Echo},
      {"error 1", CommandCode::QDI, '2', nullptr, "$ER1\r\n", true, CommandCode::ER1},
      {"error 2", CommandCode::SVI, '1', "05", "$ER2\r\n", true, CommandCode::ER2},
      {"error 3", CommandCode::SEE, '0', nullptr, "$ER3\r\n", true, CommandCode::ER3},
      {"late reply, same code", CommandCode::QDI, '2', nullptr, "$QDI:1:late\r\n", true,
       CommandCode::Echo},
      {"current-value line", CommandCode::SVI, '1', "05", "$CVI:1:05\r\n", false,
       CommandCode::None},
      {"silence", CommandCode::SEI, '3', "0", "", false, CommandCode::None},
      {"echo with LF only", CommandCode::SVO, '6', "22", "$SVO:6:22\n", true, CommandCode::Echo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Copied so that the responder owns its reply when it runs on the server's thread after this
    // iteration.
    const std::string reply = c.reply;
    m_device->SetResponder(
        [reply](std::string_view, int) -> std::vector<std::string> { return {reply}; });
    const std::string lastBefore = m_link.LastCommand();
    const std::size_t acksBefore = m_listener.Acks().size();
    const std::optional<std::string_view> argument =
        c.argument ? std::optional<std::string_view>(c.argument) : std::nullopt;
    // The exact line SendCommand puts on the wire, used to check LastCommand and the
    // acknowledgement when an answer arrives.
    const std::string line = *jx::BuildCommand(c.code, c.channel, argument);

    // True only when a line that counts as an answer arrived. An echo, an error line or a line
    // with the same code counts, so the "late" $QDI:1 line answers the $QDI:2 query. A $CVI line
    // does not answer SVI, and silence does not either.
    EXPECT_EQ(m_link.SendCommand(c.code, c.channel, argument), c.answered);

    // Whether answered or not, SendCommand never leaves a command pending.
    EXPECT_EQ(m_link.PendingCommand(), "");
    if (c.answered) {
      EXPECT_EQ(m_link.LastCommand(), line);
      EXPECT_EQ(m_link.LastReplyKind(), c.kind);
      ASSERT_EQ(m_listener.Acks().size(), acksBefore + 1);
      EXPECT_EQ(m_listener.Acks().back().lastCommand, line);
    } else {
      EXPECT_EQ(m_link.LastCommand(), lastBefore);
      EXPECT_EQ(m_listener.Acks().size(), acksBefore);
    }
    // Every line is queued for the console, answer or not.
    if (!reply.empty()) {
      // The reply is taken here so that each case starts with an empty queue, which the `== 1`
      // wait depends on.
      ASSERT_TRUE(WaitUntil([&] { return m_link.QueuedLines() == 1; }));
      EXPECT_EQ(*m_link.TakeLine(), reply);
    }
  }
}

TEST_F(LinkWithScriptedDevice, CommandsThatAreOnlyReceivedAreNotSent) {
  AttachAndOpen();
  const std::size_t before = m_device->Received().size();
  for (const CommandCode code :
       {CommandCode::CVI, CommandCode::CEE, CommandCode::ER1, static_cast<CommandCode>(28)}) {
    EXPECT_FALSE(m_link.SendCommand(code, '1', "05"));
  }
  EXPECT_EQ(m_device->Received().size(), before);
}

TEST_F(LinkWithScriptedDevice, LineWithNothingPendingIsOnlyQueued) {
  AttachAndOpen();
  const std::string lastBefore = m_link.LastCommand();
  const int noticesBefore = m_listener.LineNotices();
  // An unsolicited line sent by the device with no command pending: it is queued and noticed once.
  // The last command and the pending command do not change.
  m_device->Send("$CVI:2:07\r\n");
  ASSERT_TRUE(WaitUntil([&] { return m_link.QueuedLines() == 1; }));
  EXPECT_EQ(*m_link.TakeLine(), "$CVI:2:07\r\n");
  EXPECT_EQ(m_listener.LineNotices(), noticesBefore + 1);
  EXPECT_EQ(m_link.LastCommand(), lastBefore);
  EXPECT_EQ(m_link.PendingCommand(), "");
}

TEST_F(LinkWithScriptedDevice, AssemblesLinesFromTheByteStream) {
  AttachAndOpen();
  struct Case {
    const char* label;
    std::vector<std::string> messages;  // sent one after another, a little apart
    std::vector<std::string> lines;
  };
  // A '$' followed by kMaxLineLength + 10 'x' bytes, sent in 4096-byte pieces. The last piece ends
  // that line with "yy\r\n", adds noise before the next '$', and then sends a valid $QPW line.
  // Only $QPW may come out, since the overlong line is dropped whole.
  const std::string overlong = "$" + std::string(Link::kMaxLineLength + 10, 'x');
  std::vector<std::string> overlongMessages;
  for (std::size_t at = 0; at < overlong.size(); at += 4096) {
    overlongMessages.push_back(overlong.substr(at, 4096));
  }
  overlongMessages.push_back("yy\r\nnoise$QPW\r\n");
  const Case cases[] = {
      {"noise before the line", {"abc$QPW\r\n"}, {"$QPW\r\n"}},
      {"two lines in one message",
       {"$CVI:1:05\r\n$CVO:2:07\r\n"},
       {"$CVI:1:05\r\n", "$CVO:2:07\r\n"}},
      {"a line split over messages", {"$CV", "I:1:0", "5\r\n"}, {"$CVI:1:05\r\n"}},
      {"LF without CR", {"$CEE:1\n"}, {"$CEE:1\n"}},
      {"dollar inside a line", {"$SEV:1:a$b\r\n"}, {"$SEV:1:a$b\r\n"}},
      {"CR LF outside a line", {"\r\n\r\n$CEQ:5:05\r\n\r\n"}, {"$CEQ:5:05\r\n"}},
      {"a line too long for the reader", overlongMessages, {"$QPW\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int noticesBefore = m_listener.LineNotices();
    // The device sends the pieces 20 ms apart, so that the reader takes them in separate
    // reads (it would join them if it were slower: the result must be the same).
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      // message and device are copied into the posted task because it runs later on the server's
      // thread, after these locals are gone.
      const std::string message = c.messages[i];
      const auto device = m_device;
      // Piece i goes out 20·i ms after posting, so three pieces leave at 0, 20 and 40 ms.
      m_server.Post(std::chrono::milliseconds{20 * static_cast<int>(i)},
                    [device, message] { device->Send(message); });
    }
    // Waits for at least the expected lines. It does not yet prove that no extra line is still
    // coming.
    ASSERT_TRUE(WaitUntil([&] { return m_link.QueuedLines() >= c.lines.size(); }));
    // A terminating line makes sure nothing else is still on its way.
    m_device->Send("$QPT\r\n");
    ASSERT_TRUE(WaitUntil([&] { return m_link.QueuedLines() >= c.lines.size() + 1; }));
    std::vector<std::string> expected = c.lines;
    expected.push_back("$QPT\r\n");
    EXPECT_EQ(DrainLines(m_link), expected);
    // Notices must match the lines queued one for one, which also rules out a notice for a dropped
    // or overlong line.
    EXPECT_EQ(m_listener.LineNotices(), noticesBefore + static_cast<int>(expected.size()));
  }
}

}  // namespace
}  // namespace linktest
