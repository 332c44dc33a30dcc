// One `flash --all` through the command-line updater's engine, for 1, 4 and 8 virtual
// amplifiers with the default timings (close to a real controller) and the built-in image.
// The update is bound by each amplifier's own flash time, so the time for 8 should stay close
// to the time for 1: "per_amplifier_ms" shows how much of one amplifier's time each costs, and
// "vs_one" (filled for 4 and 8 once 1 has run) the ratio to one amplifier's update. The second
// argument makes that share (in percent) of every amplifier's bootloader replies 150 ms late, as
// behind a busy host or a hub: each late reply is waited for, never taken for lost, so each
// update still goes in one pass and costs only the lateness itself, which a request-and-reply
// protocol adds up. "vs_one" compares with one amplifier on time; "vs_one_as_late" with one
// amplifier whose replies are as late, which shows what running them at once costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "firmware_file.h"
#include "linked_bridge_api.h"
#include "parallel_updater.h"
#include "simulator.h"
#include "temporary_bus.h"

namespace {

using Clock = std::chrono::steady_clock;

class Silent : public jx::update::UpdateListener {
 public:
  void OnEvent(const jx::update::UpdateEvent&) override {}
  void OnAttempt(const jx::update::AttemptRecord&) override {}
};

const jx::update::FirmwareFile& BuiltIn() {
  static const jx::update::FirmwareFile file = jx::update::LoadFirmwareFile(
      std::filesystem::path(JX_SOURCE_DIR) / "resources/firmware/JX740.hex");
  if (!file.usable)
    throw std::runtime_error("the built-in image cannot be used: " + file.problem);
  return file;
}

// One amplifier's mean time, by the share of late replies.
std::map<int, double> g_oneMs;

void FlashAll(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int latePercent = static_cast<int>(state.range(1));
  constexpr std::chrono::milliseconds kLate{150};
  double totalMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    jxtest::TemporaryBus bus;
    jxsim::Simulator simulator(bus.Path());
    for (int n = 1; n <= count; ++n) {
      jxsim::AmplifierOptions options;
      options.name = "amp" + std::to_string(n);
      simulator.Plug(options);
      simulator.WaitForMode(options.name, jxsim::AmplifierMode::Application,
                            std::chrono::seconds(10));
      if (latePercent > 0)
        // Pages 0-255: replies to requests made while a page is selected, that is the
        // programming itself and not the application's identity queries before and after.
        simulator.SetFault(options.name, {.kind = jxsim::AmplifierFault::Kind::AnswerLate,
                                          .delay = kLate,
                                          .fromPage = 0,
                                          .toPage = 255,
                                          .percent = latePercent});
    }
    jx::update::FlashRequest request;
    request.image = &BuiltIn().image;
    Silent silent;
    state.ResumeTiming();

    const auto start = Clock::now();
    const jx::update::FlashSummary summary =
        jx::update::RunFlash(jx::amplifier::LinkedBridgeApi(), request, silent);
    totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    state.PauseTiming();
    if (summary.Count(jx::update::Outcome::Updated) != count)
      state.SkipWithError("not every amplifier was updated");
    state.ResumeTiming();
  }
  const double meanMs = totalMs / static_cast<double>(state.iterations());
  if (count == 1)
    g_oneMs[latePercent] = meanMs;
  state.counters["amplifiers"] = count;
  state.counters["late_percent"] = latePercent;
  state.counters["per_amplifier_ms"] = meanMs / count;
  if (g_oneMs.contains(0))
    state.counters["vs_one"] = meanMs / g_oneMs[0];
  if (latePercent > 0 && g_oneMs.contains(latePercent))
    state.counters["vs_one_as_late"] = meanMs / g_oneMs[latePercent];
}

BENCHMARK(FlashAll)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({1, 20})
    ->Args({8, 20})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
