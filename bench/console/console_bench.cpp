// The console window under a flood of current-value lines: what draining and applying a line
// costs, and the longest the window's event loop waits while an amplifier floods for 5 s.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bus_server.h"
#include "korvane_dlg.h"
#include "link.h"
#include "linked_bridge_api.h"
#include "scripted_amplifier.h"
#include "temporary_bus.h"
#include "wait_until.h"

namespace {

using jxtest::ScriptedAmplifier;

// A console connected to a device that answers the probe and sends what it is told to.
struct FloodedConsole {
  FloodedConsole() {
    device = ScriptedAmplifier::Attach(server, "flood", {}, ScriptedAmplifier::AnswerProbe());
    console = std::make_unique<korvane::CKorvaneDlg>(link, origin);
    console->Initialize();
    console->show();
    // Let the start-up's own lines be applied before measuring.
    jxtest::WaitUntil([&] {
      QCoreApplication::processEvents();
      return link.QueuedLines() == 0;
    });
  }
  ~FloodedConsole() {
    console.reset();
    link.ClosePort();
  }

  jxtest::TemporaryBus bus;
  jxsim::BusServer server{bus.Path()};
  std::shared_ptr<ScriptedAmplifier> device;
  jx::amplifier::Link link{jx::amplifier::LinkedBridgeApi()};
  korvane::WindowOrigin origin;
  std::unique_ptr<korvane::CKorvaneDlg> console;
};

// `count` lines of every current-value kind, with changing values.
std::string CurrentValueLines(int count) {
  static const char* const kinds[] = {"$CVI:%d:%02d\r\n", "$CVO:%d:%02d\r\n", "$CEQ:%d:%02d\r\n",
                                      "$CEI:%d:%d\r\n"};
  std::string lines;
  char line[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, kinds[i % 4], 1 + i % 5, i % 4 == 3 ? i % 2 : i % 11);
    lines += line;
  }
  return lines;
}

// Batches of 2,500 queued lines (the queue holds 4,096), four to the 10,000; the time counted
// is the drain's alone.
void BM_DrainAndApplyQueuedLines(benchmark::State& state) {
  constexpr int kBatch = 2500;
  FloodedConsole flooded;
  const std::string batch = CurrentValueLines(kBatch);
  for (auto _ : state) {
    state.PauseTiming();
    flooded.device->Send(batch);
    jxtest::WaitUntil([&] { return flooded.link.QueuedLines() == kBatch; });
    state.ResumeTiming();
    flooded.console->Replies().DrainReceivedLines();
    state.PauseTiming();
    if (flooded.link.QueuedLines() != 0) {
      state.SkipWithError("the drain left lines behind");
    }
    QCoreApplication::processEvents();  // the posted notices, now finding nothing
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["per_line"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrainAndApplyQueuedLines)->Iterations(4)->Unit(benchmark::kMillisecond);

// The amplifier floods for 5 s while a 1 ms timer records the longest gap between its ticks.
void BM_LongestEventLoopStallDuringFlood(benchmark::State& state) {
  FloodedConsole flooded;
  const std::string burst = CurrentValueLines(300);
  double longestMs = 0;
  long lines = 0;
  for (auto _ : state) {
    std::atomic<bool> flooding{true};
    std::atomic<long> sent{0};
    std::thread sender([&] {
      while (flooding.load()) {
        flooded.device->Send(burst);
        sent += 300;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longestMs = std::max(longestMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
      sinceTick.restart();
    });
    ticker.start(1);
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ticker.stop();
    flooding.store(false);
    sender.join();
    lines = sent.load();
  }
  state.counters["longest_stall_ms"] = longestMs;
  state.counters["lines_sent"] = static_cast<double>(lines);
  state.counters["lines_dropped"] = static_cast<double>(flooded.link.DroppedLines());
}
BENCHMARK(BM_LongestEventLoopStallDuringFlood)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
