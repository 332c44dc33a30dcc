// The whole update from the updater window, from the click on Update to "Updated" with the new
// version read back, against a virtual amplifier with the built-in image. Reported beside it:
// the amplifier's own time (erasing and writing its flash, leaving the bus and coming back
// twice) and the window's fixed waits (100 ms after each of the two refreshes that find it, in
// its bootloader and back in its application, and 100 ms before programming), their ratio to
// the whole (goal: at most 1.10), and the processor time of the window's thread over the whole
// (goal: under 10%; the amplifier and the bridge's own threads are not counted). The benchmark
// waits for the window's events asleep, so that its own loop adds nothing to the window's
// processor time. Runs offscreen unless a platform is named.
#include <benchmark/benchmark.h>

#include <time.h>
#include <QApplication>
#include <QSettings>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "firmware_image.h"
#include "jx740_dlg.h"
#include "linked_bridge_api.h"
#include "message_box.h"
#include "simulator.h"
#include "temp_dir.h"
#include "temporary_bus.h"
#include "updater_ids.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kFixedWaitsMs = 3 * 100.0;

std::filesystem::path BuiltInFirmware() {
  return std::filesystem::path(JX_SOURCE_DIR) / "resources/firmware/JX740.hex";
}

bool PumpUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto giveUp = Clock::now() + limit;
  // Wakes the loop now and then to look at the condition; events wake it as they come.
  QTimer tick;
  tick.start(5);
  while (!condition()) {
    if (Clock::now() > giveUp) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Processor time of the calling thread (the window's), in milliseconds.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The amplifier's own time for the built-in image on a 32 KB controller: each flagged page
// below the signature page erased and written in two halves, the signature page erased, and
// two trips off the bus and back.
double AmplifierOwnMs(const jxsim::AmplifierTimings& timings) {
  jx::FirmwareImage image;
  if (!jx::ReadFirmwareImage(BuiltInFirmware(), image)) {
    throw std::runtime_error("the built-in image cannot be read");
  }
  int pages = 0;
  for (unsigned page = 10; page < 62; ++page) {
    pages += image.pageHasData[page] ? 1 : 0;
  }
  using std::chrono::duration;
  const double erase = duration<double, std::milli>(timings.pageErase).count();
  const double half = duration<double, std::milli>(timings.halfPageWrite).count();
  const double away = duration<double, std::milli>(timings.reenumerate).count();
  return pages * (erase + 2 * half) + erase + 2 * away;
}

void UpdateFromTheWindow(benchmark::State& state, jxsim::AmplifierTimings timings) {
  jxtest::TempDir stateHome("jx740-bench-state");
  ::setenv("XDG_STATE_HOME", stateHome.Path().c_str(), 1);
  int round = 0;
  double wallMs = 0;
  double cpuMs = 0;
  for (auto _ : state) {
    jxtest::TemporaryBus bus;
    jxsim::Simulator simulator(bus.Path());
    jxsim::AmplifierOptions options;
    options.name = "amp" + std::to_string(++round);
    options.timings = timings;
    simulator.Plug(options);
    simulator.WaitForMode(options.name, jxsim::AmplifierMode::Application,
                          std::chrono::seconds(10));

    jx::amplifier::DeviceAccess device(jx::amplifier::LinkedBridgeApi());
    SI_MONITOR* monitor = nullptr;
    std::function<void()> beforeClose;
    jx::DeviceWatch watch;
    watch.open = [&](std::function<void()> hook) {
      beforeClose = std::move(hook);
      monitor = SI_OpenMonitor();
      return monitor != nullptr ? SI_MonitorDescriptor(monitor) : -1;
    };
    watch.read = [&](SI_DEVICE_EVENT* events, int maxEvents) {
      return SI_ReadMonitorEvents(monitor, events, maxEvents);
    };
    {
      // No options stored: a store file that does not exist yet, in the private folder.
      const QString store = QString::fromStdString((stateHome.Path() / "settings.ini").string());
      jx::CJX740Dlg window(device, watch, BuiltInFirmware(), [store] {
        return std::make_unique<QSettings>(store, QSettings::IniFormat);
      });
      window.show();
      const auto status = [&] { return window.FirmwarePage().Text(jx::ids::kStatus)->text(); };
      if (!PumpUntil([&] { return status() == "Not Updated"; }, std::chrono::seconds(10))) {
        state.SkipWithError("the amplifier was not found");
        break;
      }
      const auto start = Clock::now();
      const double cpuStart = ThreadCpuMs();
      window.UpdateButton()->click();
      if (!PumpUntil([&] { return status() == "Updated"; }, std::chrono::seconds(60))) {
        state.SkipWithError("the update did not end in \"Updated\"");
        break;
      }
      const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      cpuMs += ThreadCpuMs() - cpuStart;
      wallMs += wall;
      state.SetIterationTime(wall / 1e3);
    }
    if (beforeClose) {
      beforeClose();
    }
    SI_CloseMonitor(monitor);
    device.CloseDevice(-1);
  }
  const double own = AmplifierOwnMs(timings);
  state.counters["amplifier_ms"] = own;
  state.counters["fixed_waits_ms"] = kFixedWaitsMs;
  state.counters["goal_ms"] = 1.10 * (own + kFixedWaitsMs);
  if (wallMs > 0) {
    const double rounds = static_cast<double>(state.iterations());
    state.counters["over_own"] = wallMs / rounds / (own + kFixedWaitsMs);
    state.counters["window_cpu_ms"] = cpuMs / rounds;
    state.counters["window_cpu_share"] = cpuMs / wallMs;
  }
}

}  // namespace

BENCHMARK_CAPTURE(UpdateFromTheWindow, default_timings, jxsim::AmplifierTimings{})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(UpdateFromTheWindow, zero_timings, jxsim::AmplifierTimings::Zero())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication application(argc, argv);
  // A failure would stop the benchmark in a message box: it is printed instead.
  jxui::SetMessageHandler([](QWidget*, const jxui::MessageRequest& request) {
    std::fprintf(stderr, "%s\n", request.text.toLocal8Bit().constData());
    return QMessageBox::Ok;
  });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
