// Listing 8 attached USB amplifiers, through the USB backend over a fake libusb whose string
// descriptors take `string_us` each to come (a control transfer on the bus):
//   FirstListing  a backend that has seen none of them: every device is opened and its two
//                 strings read, as every listing did before the strings were remembered;
//   NextListing   the same devices listed again: their strings are known, nothing is opened.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "fake_usb.h"
#include "usb_backend.h"

namespace {

constexpr int kAmplifiers = 8;

std::shared_ptr<jxtest::FakeUsb> EightAmplifiers(const benchmark::State& state) {
  std::vector<jxtest::FakeUsb::Device> devices(kAmplifiers);
  for (int i = 0; i < kAmplifiers; ++i) {
    devices[i].info = {
        0x10C4, 0xEA61, 3, 2, 1, static_cast<uint8_t>(10 + i), {static_cast<uint8_t>(i + 1)}};
    devices[i].stringTime = std::chrono::microseconds(state.range(0));
  }
  return std::make_shared<jxtest::FakeUsb>(devices);
}

void FirstListing(benchmark::State& state) {
  const auto usb = EightAmplifiers(state);
  for (auto _ : state) {
    jxbridge::UsbBackend backend(usb);
    benchmark::DoNotOptimize(backend.List());
  }
}
BENCHMARK(FirstListing)->ArgName("string_us")->Arg(0)->Arg(1000)->UseRealTime();

void NextListing(benchmark::State& state) {
  const auto usb = EightAmplifiers(state);
  jxbridge::UsbBackend backend(usb);
  backend.List();
  for (auto _ : state) {
    benchmark::DoNotOptimize(backend.List());
  }
}
BENCHMARK(NextListing)->ArgName("string_us")->Arg(0)->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
