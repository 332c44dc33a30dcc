// One `flash --all` through the command-line updater's engine, for 1, 4 and 8 virtual
// amplifiers with the default timings (close to a real controller) and the built-in image.
// The update is bound by each amplifier's own flash time, so the time for 8 should stay close
// to the time for 1: "per_amplifier_ms" shows how much of one amplifier's time each costs, and
// "vs_one" (filled for 4 and 8 once 1 has run) the ratio to one amplifier's update.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "firmware_file.h"
#include "linked_bridge_api.h"
#include "parallel_updater.h"
#include "simulator.h"
#include "temporary_bus.h"

namespace {

using Clock = std::chrono::steady_clock;

class Silent : public jx::cli::UpdateListener {
 public:
  void OnEvent(const jx::cli::UpdateEvent&) override {}
  void OnAttempt(const jx::cli::AttemptRecord&) override {}
};

const jx::cli::FirmwareFile& BuiltIn() {
  static const jx::cli::FirmwareFile file = jx::cli::LoadFirmwareFile(
      std::filesystem::path(JX_SOURCE_DIR) / "resources/firmware/JX740.hex");
  if (!file.usable)
    throw std::runtime_error("the built-in image cannot be used: " + file.problem);
  return file;
}

double g_oneMs = 0;

void FlashAll(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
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
    }
    jx::cli::FlashRequest request;
    request.image = &BuiltIn().image;
    Silent silent;
    state.ResumeTiming();

    const auto start = Clock::now();
    const jx::cli::FlashSummary summary = jx::cli::RunFlash(jx::LinkedBridgeApi(), request, silent);
    totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    state.PauseTiming();
    if (summary.Count(jx::cli::Outcome::Updated) != count)
      state.SkipWithError("not every amplifier was updated");
    state.ResumeTiming();
  }
  const double meanMs = totalMs / static_cast<double>(state.iterations());
  if (count == 1)
    g_oneMs = meanMs;
  state.counters["amplifiers"] = count;
  state.counters["per_amplifier_ms"] = meanMs / count;
  if (g_oneMs > 0)
    state.counters["vs_one"] = meanMs / g_oneMs;
}

BENCHMARK(FlashAll)->Arg(1)->Arg(4)->Arg(8)->Iterations(3)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
