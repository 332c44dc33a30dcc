// Speed of the console's link against virtual amplifiers on a private device bus:
// - Flood: lines per second that the reader delivers from an amplifier sending as fast as
//   it can, with every line checked to arrive, in order.
// - SendCommand: time per answered command; "overhead_us" is what is left after the
//   amplifier's answer delay and the fixed 50 ms pause after an answer.
// - IdleLinkCpu: CPU time the whole process uses in 5 s with no link, with a link open and
//   nothing sent, and with a link whose amplifier has left the bus.
// - Scan: scan time with 1, 2 and 4 answering amplifiers; "unexplained_ms" is what is left
//   after the scan's own 100 ms pause (answering amplifiers add no fixed wait); and with one
//   amplifier that never answers.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "bus_server.h"
#include "event.h"
#include "link.h"
#include "linked_bridge_api.h"
#include "port_probe.h"
#include "simulator.h"
#include "temporary_bus.h"

using namespace jx::amplifier;

namespace {

using Clock = std::chrono::steady_clock;
using jx::CommandCode;
using jx::amplifier::Link;
using jxtest::TemporaryBus;

class CountingListener : public jx::amplifier::LinkListener {
 public:
  void LineReceived() override {
    m_lines.fetch_add(1, std::memory_order_relaxed);
    m_lineEvent.Set();
  }
  void CommandAcked() override {}
  void RefreshRequested() override {}

  long Lines() const { return m_lines.load(); }
  jx::amplifier::Event& LineEvent() { return m_lineEvent; }

 private:
  std::atomic<long> m_lines{0};
  jx::amplifier::Event m_lineEvent;
};

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Answers the probe, and on "$QPW" sends kFloodLines numbered lines in 4 KiB messages.
class FloodingDevice : public jxsim::BusDevice {
 public:
  static constexpr long kFloodLines = 20000;

  FloodingDevice(jxsim::BusServer& server, std::string name)
      : m_server(server), m_name(std::move(name)) {}

  void OnTransfer(std::string_view bytes) override {
    if (bytes == "$QDI:1\r\n") {
      m_server.Send(m_name, "$QDI:1:FLOOD\r\n");
      return;
    }
    if (bytes != "$QPW\r\n") {
      return;
    }
    m_server.Send(m_name, "$QPW\r\n");
    std::string message;
    for (long i = 0; i < kFloodLines; ++i) {
      std::string line = "$CEQ:9:" + std::to_string(m_sequence++) + "\r\n";
      if (message.size() + line.size() > 4096) {
        m_server.Send(m_name, message);
        message.clear();
      }
      message += line;
    }
    m_server.Send(m_name, message);
  }

 private:
  jxsim::BusServer& m_server;
  std::string m_name;
  long m_sequence = 0;
};

void BM_FloodLinesDelivered(benchmark::State& state) {
  TemporaryBus bus;
  jxsim::BusServer server(bus.Path());
  server.Attach("flood", {}, std::make_shared<FloodingDevice>(server, "flood"));
  CountingListener listener;
  Link link(LinkedBridgeApi(), &listener);
  link.ScanPorts();
  if (!link.OpenPort(0)) {
    state.SkipWithError("no amplifier to open");
    return;
  }
  while (link.TakeLine()) {
  }
  long expectedNext = 0;
  long lost = 0;
  long delivered = 0;
  for (auto _ : state) {
    const long target = listener.Lines() + FloodingDevice::kFloodLines + 1;  // + the echo
    const auto start = Clock::now();
    link.SendCommand(CommandCode::QPW, 0);
    while (listener.Lines() < target) {
      if (!listener.LineEvent().Wait(std::chrono::milliseconds{2000})) {
        break;
      }
      listener.LineEvent().Reset();
    }
    // The 50 ms pause after the answer is not the reader's time.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() - 0.05;
    state.SetIterationTime(seconds);
    while (std::optional<std::string> line = link.TakeLine()) {
      if (line->compare(0, 7, "$CEQ:9:") != 0) {
        continue;
      }
      const long number = std::stol(line->substr(7));
      lost += number - expectedNext;
      expectedNext = number + 1;
      ++delivered;
    }
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_FloodLinesDelivered)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SendCommand(benchmark::State& state) {
  const auto answerDelay = std::chrono::milliseconds{state.range(0)};
  TemporaryBus bus;
  jxsim::Simulator simulator(bus.Path());
  jxsim::AmplifierOptions options;
  options.name = "amp1";
  simulator.Plug(options);
  Link link(LinkedBridgeApi());
  link.ScanPorts();
  if (!link.OpenPort(0)) {
    state.SkipWithError("no amplifier to open");
    return;
  }
  if (answerDelay.count() > 0) {
    jxsim::AmplifierFault late;
    late.kind = jxsim::AmplifierFault::Kind::AnswerLate;
    late.delay = answerDelay;
    simulator.SetFault("amp1", late);
  }
  long failed = 0;
  double total = 0;
  int level = 0;
  for (auto _ : state) {
    const std::string argument = level < 10 ? "0" + std::to_string(level) : std::to_string(level);
    level = (level + 1) % 23;
    const auto start = Clock::now();
    if (!link.SendCommand(CommandCode::SVI, '1', argument)) {
      ++failed;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    while (link.TakeLine()) {
    }
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["overhead_us"] =
      (mean - std::chrono::duration<double>(answerDelay + Link::kAnswerPause).count()) * 1e6;
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_SendCommand)
    ->Arg(0)
    ->Arg(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

void BM_IdleLinkCpu(benchmark::State& state) {
  TemporaryBus bus;
  jxsim::Simulator simulator(bus.Path());
  jxsim::AmplifierOptions options;
  options.name = "amp1";
  simulator.Plug(options);
  Link link(LinkedBridgeApi());
  link.ScanPorts();
  // 0: no link open; 1: an open link, nothing sent; 2: an open link whose amplifier has
  // left the bus, so that every read fails until the console closes it.
  const int64_t mode = state.range(0);
  if (mode != 0 && !link.OpenPort(0)) {
    state.SkipWithError("no amplifier to open");
    return;
  }
  if (mode == 2) {
    jxsim::AmplifierFault leave;
    leave.kind = jxsim::AmplifierFault::Kind::LeaveNow;
    simulator.SetFault("amp1", leave);
    simulator.WaitForMode("amp1", jxsim::AmplifierMode::Away, std::chrono::milliseconds{5000});
  }
  double cpu = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds{5});
    cpu = ProcessCpuSeconds() - before;
  }
  state.counters["cpu_ms_in_5s"] = cpu * 1e3;
}
BENCHMARK(BM_IdleLinkCpu)
    ->ArgName("link")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_Scan(benchmark::State& state) {
  TemporaryBus bus;
  jxsim::Simulator simulator(bus.Path());
  const int amplifiers = static_cast<int>(state.range(0));
  for (int i = 0; i < amplifiers; ++i) {
    jxsim::AmplifierOptions options;
    options.name = "amp" + std::to_string(i);
    simulator.Plug(options);
  }
  Link link(LinkedBridgeApi());
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    link.ScanPorts();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (link.PortCount() != amplifiers) {
      state.SkipWithError("an amplifier was not listed");
      return;
    }
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["unexplained_ms"] =
      (mean - std::chrono::duration<double>(Link::kScanPause).count()) * 1e3;
}
BENCHMARK(BM_Scan)
    ->ArgName("amplifiers")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// One amplifier that never answers: the scan's own waits are the 100 ms pause and ten
// probe attempts of a 100 ms read and a 100 ms pause each, 2100 ms in all.
void BM_ScanSilentAmplifier(benchmark::State& state) {
  TemporaryBus bus;
  jxsim::Simulator simulator(bus.Path());
  jxsim::AmplifierOptions options;
  options.name = "silent";
  simulator.Plug(options);
  jxsim::AmplifierFault silent;
  silent.kind = jxsim::AmplifierFault::Kind::StopAnswering;
  simulator.SetFault("silent", silent);
  Link link(LinkedBridgeApi());
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    link.ScanPorts();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  const double waits = 0.1 + jx::amplifier::PortProbe::kAttempts * (0.1 + 0.1);
  state.counters["unexplained_ms"] =
      (total / static_cast<double>(state.iterations()) - waits) * 1e3;
}
BENCHMARK(BM_ScanSilentAmplifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
