// Programming the built-in image into a virtual amplifier, compared with the amplifier's own
// flash time, and reading a firmware file, compared with objcopy reading the same file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bootloader_client.h"
#include "built_in_firmware.h"
#include "device_access.h"
#include "file_bytes.h"
#include "firmware_image.h"
#include "intel_hex_writer.h"
#include "linked_bridge_api.h"
#include "simulator.h"
#include "temp_dir.h"
#include "temporary_bus.h"

namespace {

using Clock = std::chrono::steady_clock;

class IgnoredMessages : public jx::MessageSink {
 public:
  void ShowMessage(std::string_view, std::string_view text) override {
    throw std::runtime_error(std::string(text));
  }
};

// One amplifier in its bootloader on a private bus, the built-in image read, the bridge open.
struct ProgrammingBench {
  explicit ProgrammingBench(const jxsim::AmplifierTimings& timings) {
    simulator = std::make_unique<jxsim::Simulator>(bus.Path());
    jxsim::AmplifierOptions options;
    options.startInBootloader = true;
    options.timings = timings;
    simulator->Plug(options);
    simulator->WaitForMode("amp1", jxsim::AmplifierMode::Bootloader, std::chrono::seconds(10));
    jxtest::WriteFile(bus.Root() / "JX740.hex", jx::firmware_gen::BuiltInFirmwareHex());
    jx::ReadFirmwareImage(bus.Root() / "JX740.hex", image);
    device = std::make_unique<jx::amplifier::DeviceAccess>(jx::amplifier::LinkedBridgeApi());
    device->DiscoverDevice();
    bootloader = std::make_unique<jx::BootloaderClient>(device->Bridge(), messages);
    if (!bootloader->IdentifyBootloader(device->Handle()))
      throw std::runtime_error("no bootloader");
    for (unsigned page = 10; page < bootloader->Info().signaturePage; ++page)
      pages += image.pageHasData[page] ? 1 : 0;
  }
  ~ProgrammingBench() {
    bootloader.reset();
    device.reset();
    simulator.reset();
  }

  jxtest::TemporaryBus bus;
  std::unique_ptr<jxsim::Simulator> simulator;
  jx::FirmwareImage image;
  std::unique_ptr<jx::amplifier::DeviceAccess> device;
  IgnoredMessages messages;
  std::unique_ptr<jx::BootloaderClient> bootloader;
  int pages = 0;
};

// With the amplifier's default timings: the ratio of the whole programming time to the
// flash time the amplifier itself spends (erase and two half-page writes per page, and the
// erase of the signature page).
void BM_ProgramImageDefaultTimings(benchmark::State& state) {
  const jxsim::AmplifierTimings timings;
  ProgrammingBench bench(timings);
  const double deviceMs =
      bench.pages * (std::chrono::duration<double, std::milli>(timings.pageErase).count() +
                     2 * std::chrono::duration<double, std::milli>(timings.halfPageWrite).count()) +
      std::chrono::duration<double, std::milli>(timings.pageErase).count();
  double totalMs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!bench.bootloader->ProgramImage(bench.device->Handle(), bench.image, nullptr))
      state.SkipWithError("programming failed");
    totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  const double meanMs = totalMs / static_cast<double>(state.iterations());
  state.counters["pages"] = bench.pages;
  state.counters["device_ms"] = deviceMs;
  state.counters["ratio_to_device"] = meanMs / deviceMs;
  state.counters["host_ms_per_page"] = (meanMs - deviceMs) / bench.pages;
}
BENCHMARK(BM_ProgramImageDefaultTimings)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// With zero device timing: what the host and the bus cost per page.
void BM_ProgramImageZeroTimings(benchmark::State& state) {
  ProgrammingBench bench(jxsim::AmplifierTimings::Zero());
  for (auto _ : state) {
    if (!bench.bootloader->ProgramImage(bench.device->Handle(), bench.image, nullptr))
      state.SkipWithError("programming failed");
  }
  state.counters["pages"] = bench.pages;
  state.counters["us_per_page"] =
      benchmark::Counter(static_cast<double>(bench.pages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProgramImageZeroTimings)->Unit(benchmark::kMillisecond)->UseRealTime();

// A file with data over the whole flash, 0x0000 to 0xFBFF.
std::filesystem::path FullFlashFile(const jxtest::TempDir& dir) {
  std::vector<uint8_t> data(jx::kImageSize);
  uint32_t x = 1;
  for (auto& byte : data)
    byte = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  const auto path = dir.Path() / "full.hex";
  jxtest::WriteFile(path, jx::firmware_gen::DataRecords(0, data) +
                              std::string(jx::firmware_gen::kEndOfFileRecord) +
                              "FW_VERSION = 2025.02.20.1138\r\n");
  return path;
}

void BM_ReadFirmwareImage(benchmark::State& state) {
  jxtest::TempDir dir;
  const auto path = FullFlashFile(dir);
  auto image = std::make_unique<jx::FirmwareImage>();
  for (auto _ : state) {
    if (!jx::ReadFirmwareImage(path, *image))
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(image->image.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadFirmwareImage)->Unit(benchmark::kMicrosecond);

// objcopy on the same file, as a process of its own (which is how a peer tool reads it);
// the ratio is objcopy's time over ours.
void BM_ObjcopyVersusReadFirmwareImage(benchmark::State& state) {
  if (std::system("objcopy --version > /dev/null 2>&1") != 0) {
    state.SkipWithError("no objcopy");
    return;
  }
  jxtest::TempDir dir;
  const auto path = FullFlashFile(dir);
  const std::string command = "objcopy -I ihex -O binary --gap-fill 0xff '" + path.string() +
                              "' '" + (dir.Path() / "full.bin").string() + "'";
  auto image = std::make_unique<jx::FirmwareImage>();
  double oursUs = 0;
  double objcopyUs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    jx::ReadFirmwareImage(path, *image);
    oursUs += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    start = Clock::now();
    if (std::system(command.c_str()) != 0)
      state.SkipWithError("objcopy failed");
    objcopyUs += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = oursUs / n;
  state.counters["objcopy_us"] = objcopyUs / n;
  state.counters["objcopy_over_ours"] = objcopyUs / oursUs;
}
BENCHMARK(BM_ObjcopyVersusReadFirmwareImage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
