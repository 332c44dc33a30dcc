// The link under load. An amplifier floods current-value lines while the console's thread
// sends commands, rescans and reconnects, and a second thread drains the received lines
// as the console would: nothing may be lost or reordered inside one connection, and nothing
// may deadlock. An amplifier whose output never lets up, with a console that takes nothing:
// the link must still close at once. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus_server.h"
#include "event.h"
#include "link.h"
#include "linked_bridge_api.h"
#include "recording_listener.h"
#include "scripted_amplifier.h"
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

constexpr std::string_view kFloodPrefix = "$CEQ:9:";

// Answers the probe and echoes commands like an amplifier, and while flooding sends a
// message of numbered current-value lines every millisecond.
class FloodingAmplifier : public jxsim::BusDevice,
                          public std::enable_shared_from_this<FloodingAmplifier> {
 public:
  FloodingAmplifier(jxsim::BusServer& server, std::string name)
      : m_server(server), m_name(std::move(name)) {}

  void OnTransfer(std::string_view bytes) override {
    if (bytes == "$QDI:1\r\n") {
      m_server.Send(m_name, "$QDI:1:FLOOD\r\n");
    } else if (bytes.size() >= 6 && bytes.substr(0, 4) != "$QDI") {
      m_server.Send(m_name, bytes);  // the echo
    }
  }

  void StartFlood() {
    m_flooding.store(true);
    m_server.Post(std::chrono::microseconds{0}, [self = weak_from_this()] {
      if (auto device = self.lock()) {
        device->FloodOnce();
      }
    });
  }
  void StopFlood() { m_flooding.store(false); }
  long LinesSent() const { return m_sequence.load(); }

 private:
  void FloodOnce() {
    if (!m_flooding.load()) {
      return;
    }
    std::string message;
    for (int i = 0; i < kLinesPerMessage; ++i) {
      message += std::string(kFloodPrefix) + std::to_string(m_sequence.fetch_add(1)) + "\r\n";
    }
    m_server.Send(m_name, message);
    m_server.Post(std::chrono::milliseconds{1}, [self = weak_from_this()] {
      if (auto device = self.lock()) {
        device->FloodOnce();
      }
    });
  }

  static constexpr int kLinesPerMessage = 8;
  jxsim::BusServer& m_server;
  std::string m_name;
  std::atomic<bool> m_flooding{false};
  std::atomic<long> m_sequence{0};
};

// Aborts the test program when the work does not end in time: a deadlock shows as a
// failure with a message instead of a hang.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : m_thread([this, limit] {
          if (!m_done.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(limit))) {
            std::fprintf(stderr, "link stress: no progress within the limit, deadlock?\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    m_done.Set();
    m_thread.join();
  }

 private:
  jx::amplifier::Event m_done;
  std::thread m_thread;
};

TEST(LinkStress, FloodWhileSendingScanningAndReconnecting) {
  TemporaryBus bus;
  jxsim::BusServer server(bus.Path());
  auto amplifier = std::make_shared<FloodingAmplifier>(server, "flood");
  ASSERT_TRUE(server.Attach("flood", {}, amplifier));
  RecordingListener listener;
  Link link(LinkedBridgeApi(), &listener);
  listener.Watch(&link);
  Watchdog watchdog(std::chrono::seconds{240});

  // The console's side that drains the queue, woken by the line notices.
  std::vector<std::string> taken;
  std::atomic<bool> draining{true};
  std::thread console([&] {
    for (;;) {
      const bool last = !draining.load();
      listener.LineNoticeEvent().Wait(std::chrono::milliseconds{50});
      listener.LineNoticeEvent().Reset();
      while (std::optional<std::string> line = link.TakeLine()) {
        taken.push_back(std::move(*line));
      }
      if (last) {
        return;
      }
    }
  });

  link.ScanPorts();
  ASSERT_EQ(link.PortCount(), 1);
  ASSERT_TRUE(link.OpenPort(0));
  amplifier->StartFlood();

  int sessions = 1;
  int answered = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds{4};
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    const std::string level = std::to_string(10 + round % 10);
    if (link.SendCommand(CommandCode::SVI, '1', level)) {
      ++answered;
    }
    if (round % 15 == 7) {
      link.ScanPorts();  // probing the flooding amplifier may fail: then the link closes
    }
    if (round % 10 == 3 || !link.IsOpen()) {
      if (link.PortCount() == 0) {
        link.ScanPorts();
      }
      if (link.PortCount() > 0 && link.OpenPort(0)) {
        ++sessions;
      }
    }
  }
  amplifier->StopFlood();
  link.ClosePort();
  draining.store(false);
  console.join();

  EXPECT_GT(answered, 0);
  // Each acknowledgement saw its own command, with nothing pending any more.
  int levelAcks = 0;
  for (const RecordingListener::Ack& ack : listener.Acks()) {
    EXPECT_EQ(ack.pendingCommand, "");
    EXPECT_TRUE(ack.lineLockHeld);
    if (ack.lastCommand.compare(0, 4, "$SVI") == 0) {
      ++levelAcks;
    } else {
      EXPECT_EQ(ack.lastCommand.compare(0, 4, "$QDI"), 0) << ack.lastCommand;
    }
  }
  EXPECT_EQ(levelAcks, answered);
  // Every queued line reached the console, and was noticed once.
  EXPECT_EQ(static_cast<int>(taken.size()), listener.LineNotices());

  // Flood lines come in order; a gap is allowed only where a connection ended and the
  // next began (output before the new connection's flush is not its to read).
  long previous = -1;
  long received = 0;
  int gaps = 0;
  for (const std::string& line : taken) {
    if (line.compare(0, kFloodPrefix.size(), kFloodPrefix) != 0) {
      continue;
    }
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    const long number = std::stol(line.substr(kFloodPrefix.size()));
    ASSERT_GT(number, previous) << "flood lines out of order or repeated";
    if (previous >= 0 && number != previous + 1) {
      ++gaps;
    }
    previous = number;
    ++received;
  }
  EXPECT_GT(received, 0);
  EXPECT_LT(gaps, sessions) << received << " lines of " << amplifier->LinesSent() << " over "
                            << sessions << " connections";
  std::printf("flood: %ld lines sent, %ld received, %d connections, %d commands answered\n",
              amplifier->LinesSent(), received, sessions, answered);
}

// ---- An amplifier whose output never lets up --------------------------------------------

// Line `number` of a flood of lines `length` bytes long (at least 17, CR LF included):
// "$CEQ:9:", the number in eight digits, filler, CR LF.
std::string FloodLine(long number, std::size_t length) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08ld", number);
  std::string line = std::string(kFloodPrefix) + digits;
  line.append(length - line.size() - 2, 'x');
  return line + "\r\n";
}

// Floods the link from the bus server's thread with numbered lines of one length, as fast as
// the link takes them: every timer tick the output is topped up to kInFlight bytes that the
// link has not yet made into lines, so the link's reads always find output waiting. The bus
// and the bridge each keep 1 MiB of unread output, more than is ever in flight, so nothing
// is lost on the way and every line the link does not queue is the link's own doing.
class LineFlood {
 public:
  // `listener` is the link's: its line notices count the lines the link has made.
  LineFlood(jxsim::BusServer& server, std::string device, const RecordingListener& listener,
            std::size_t lineLength)
      : m_state(std::make_shared<State>(server, std::move(device), listener, lineLength)) {
    m_state->firstNotice = listener.LineNotices();
    Tick(m_state);
  }
  ~LineFlood() { Stop(); }
  LineFlood(const LineFlood&) = delete;
  LineFlood& operator=(const LineFlood&) = delete;

  // Sends no more: once it returns, no line of the flood is sent any more.
  void Stop() {
    if (m_state->stopped.exchange(true)) {
      return;
    }
    auto stopped = std::make_shared<jx::amplifier::Event>();
    m_state->server.Post(std::chrono::microseconds{0}, [stopped] { stopped->Set(); });
    stopped->Wait();
  }

  // Lines the link has made since the flood began (it is told nothing else meanwhile).
  long Delivered() const { return m_state->listener.LineNotices() - m_state->firstNotice; }

 private:
  static constexpr std::size_t kInFlight = 768 * 1024;

  struct State {
    State(jxsim::BusServer& server, std::string device, const RecordingListener& listener,
          std::size_t lineLength)
        : server(server), device(std::move(device)), listener(listener), lineLength(lineLength) {}
    jxsim::BusServer& server;
    const std::string device;
    const RecordingListener& listener;
    const std::size_t lineLength;
    int firstNotice = 0;
    std::atomic<bool> stopped{false};
    std::atomic<long> sent{0};
  };

  static void Tick(const std::shared_ptr<State>& state) {
    if (state->stopped.load()) {
      return;
    }
    const long delivered = state->listener.LineNotices() - state->firstNotice;
    std::string output;
    for (long line = state->sent.load();
         static_cast<std::size_t>(line - delivered) * state->lineLength < kInFlight; ++line) {
      output += FloodLine(line, state->lineLength);
      state->sent.store(line + 1);
    }
    if (!output.empty()) {
      state->server.Send(state->device, output);
    }
    state->server.Post(std::chrono::microseconds{200}, [state] { Tick(state); });
  }

  std::shared_ptr<State> m_state;
};

// Runs `work` on a thread of its own and waits up to `deadline` for it to end; true when it
// did. When it did not, `release` runs (it must end what keeps `work` from ending) and the
// work gets 30 s more; work that is still running then aborts the program, so that a hang
// always shows as a failure, never as a test that does not end.
bool EndsWithin(std::chrono::milliseconds deadline, const std::function<void()>& work,
                const std::function<void()>& release) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done.store(true);
  });
  const bool inTime = WaitUntil([&] { return done.load(); }, deadline);
  if (!inTime) {
    release();
    if (!WaitUntil([&] { return done.load(); }, std::chrono::seconds{30})) {
      std::fprintf(stderr, "link flood: the work did not end even after its release\n");
      std::abort();
    }
  }
  worker.join();
  return inTime;
}

// Only to tell a hang: closing takes one read and a join.
constexpr std::chrono::milliseconds kCloseDeadline{5000};

class LinkUnderFlood : public ::testing::Test {
 protected:
  LinkUnderFlood() {
    m_device = ScriptedAmplifier::Attach(m_server, "flood", {}, ScriptedAmplifier::AnswerProbe());
  }

  // A new link, connected to the device; null (with a failure) when that did not work.
  std::unique_ptr<Link> Connect() {
    auto link = std::make_unique<Link>(LinkedBridgeApi(), &m_listener);
    m_listener.Watch(link.get());
    link->ScanPorts();
    EXPECT_EQ(link->PortCount(), 1);
    if (link->PortCount() != 1 || !link->OpenPort(0)) {
      ADD_FAILURE() << "cannot connect to the flooding device";
      return nullptr;
    }
    return link;
  }

  TemporaryBus m_bus;
  jxsim::BusServer m_server{m_bus.Path()};
  std::shared_ptr<ScriptedAmplifier> m_device;
  RecordingListener m_listener;
};

TEST_F(LinkUnderFlood, ClosingWhileOutputKeepsComingEndsTheReader) {
  ASSERT_NE(m_device, nullptr);
  struct Case {
    const char* label;
    void (*close)(std::unique_ptr<Link>& link);
  };
  const Case cases[] = {
      {"ClosePort", [](std::unique_ptr<Link>& link) { link->ClosePort(); }},
      {"destroying the link", [](std::unique_ptr<Link>& link) { link.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<Link> link = Connect();
    ASSERT_NE(link, nullptr);
    LineFlood flood(m_server, "flood", m_listener, 17);
    // Well into the flood: every read finds output waiting.
    ASSERT_TRUE(WaitUntil([&] { return flood.Delivered() >= 20000; }));

    EXPECT_TRUE(EndsWithin(
        kCloseDeadline, [&] { c.close(link); }, [&] { flood.Stop(); }))
        << "the reader did not stop while the amplifier kept sending";
    if (link) {
      EXPECT_FALSE(link->IsOpen());
    }
  }
}

TEST_F(LinkUnderFlood, QueueKeepsTheNewestLinesWithinItsBounds) {
  ASSERT_NE(m_device, nullptr);
  std::unique_ptr<Link> link = Connect();
  ASSERT_NE(link, nullptr);
  struct Case {
    const char* label;
    std::size_t lineLength;
  };
  // The longest lines first: the cases share the link, so a queue that did not forget the
  // bytes of the lines taken in one case would keep too few lines in the next.
  const Case cases[] = {
      {"lines of the longest length: the byte bound", Link::kMaxLineLength},
      {"short lines: the line bound", 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!link->IsOpen()) {
      ASSERT_TRUE(link->OpenPort(0));
    }
    while (link->TakeLine()) {
    }
    const std::uint64_t droppedBefore = link->DroppedLines();
    const std::size_t bound = std::min(Link::kMaxQueuedLines, Link::kMaxQueuedBytes / c.lineLength);
    LineFlood flood(m_server, "flood", m_listener, c.lineLength);
    ASSERT_TRUE(WaitUntil([&] { return flood.Delivered() >= 2 * static_cast<long>(bound); }));
    ASSERT_TRUE(EndsWithin(
        kCloseDeadline, [&] { link->ClosePort(); }, [&] { flood.Stop(); }));

    // Nobody took a line: the queue is at its bound, and every line beyond it was counted.
    const long delivered = flood.Delivered();
    EXPECT_EQ(link->QueuedLines(), bound);
    EXPECT_EQ(link->DroppedLines() - droppedBefore, static_cast<std::uint64_t>(delivered) - bound);
    // What is left are the newest lines, in order.
    const long first = delivered - static_cast<long>(link->QueuedLines());
    for (long number = first; std::optional<std::string> line = link->TakeLine(); ++number) {
      if (*line != FloodLine(number, c.lineLength)) {
        ADD_FAILURE() << "queued line " << number - first << " should be line " << number << " of "
                      << delivered << ", is " << line->substr(0, 24);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace linktest
