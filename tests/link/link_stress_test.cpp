// The link under load: an amplifier floods current-value lines while the console's thread
// sends commands, rescans and reconnects, and a second thread drains the received lines
// as the console would. Run under ThreadSanitizer too. Nothing may be lost or reordered
// inside one connection, and nothing may deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus_server.h"
#include "event.h"
#include "link.h"
#include "recording_listener.h"
#include "temporary_bus.h"

namespace linktest {

using jxtest::TemporaryBus;
namespace {

using jx::CommandCode;
using korvane::Link;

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
  korvane::Event m_done;
  std::thread m_thread;
};

TEST(LinkStress, FloodWhileSendingScanningAndReconnecting) {
  TemporaryBus bus;
  jxsim::BusServer server(bus.Path());
  auto amplifier = std::make_shared<FloodingAmplifier>(server, "flood");
  ASSERT_TRUE(server.Attach("flood", {}, amplifier));
  RecordingListener listener;
  Link link(&listener);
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

}  // namespace
}  // namespace linktest
