// Round trips with a virtual amplifier through the bridge library and the bus, and the same
// command exchange on a bare SOCK_SEQPACKET socket pair, to see what the layers cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "amplifier.h"
#include "application_mode.h"
#include "firmware_header.h"
#include "si_usbxp.h"
#include "simulator.h"
#include "temporary_bus.h"

namespace {

// Puts one amplifier with zero timings on a private bus and opens it through the library; if
// plugging or opening fails, Handle() stays null and each benchmark skips instead of running.
class BusAmplifier {
 public:
  explicit BusAmplifier(bool bootloader) {
    m_simulator = std::make_unique<jxsim::Simulator>(m_bus.Path());
    jxsim::AmplifierOptions options;
    options.timings = jxsim::AmplifierTimings::Zero();
    options.startInBootloader = bootloader;
    if (!m_simulator->Plug(options))
      return;
    SI_SetTimeouts(1000, 1000);
    uint32_t count = 0;
    // The private bus holds only this amplifier, so exactly one device must be listed, and it is
    // opened at index 0.
    if (SI_GetNumDevices(&count) != SI_SUCCESS || count != 1 ||
        SI_Open(0, &m_handle) != SI_SUCCESS) {
      m_handle = nullptr;
    }
  }
  // The handle is closed before the simulator is destroyed, so the device is still on the bus when
  // SI_Close runs.
  ~BusAmplifier() {
    if (m_handle)
      SI_Close(m_handle);
    m_simulator.reset();
  }
  SI_HANDLE Handle() const { return m_handle; }

  bool Write(const std::string& bytes) {
    uint32_t written = 0;
    return SI_Write(m_handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written,
                    nullptr) == SI_SUCCESS;
  }
  // Loops until `count` bytes have arrived, asking each time only for what is still missing, so a
  // reply split over several reads is still completed. Every read lands at the buffer's start and
  // is thrown away, so `count` must not exceed 512. Returns false on the first failed read.
  bool Read(std::size_t count) {
    char buffer[512];
    std::size_t got = 0;
    while (got < count) {
      uint32_t n = 0;
      if (SI_Read(m_handle, buffer, static_cast<uint32_t>(count - got), &n, nullptr) != SI_SUCCESS)
        return false;
      got += n;
    }
    return true;
  }

 private:
  jxtest::TemporaryBus m_bus;
  std::unique_ptr<jxsim::Simulator> m_simulator;
  SI_HANDLE m_handle = nullptr;
};

const std::string kQuery = "$QDI:1\r\n";
// Only this reply's length is used by the bridge benchmark; the bare socket pair sends it whole.
const std::string kReply = "$QDI:1:JX740 Version Jun 11 2024 09:00:00\r\n";

void BM_QdiRoundTripThroughBridgeAndBus(benchmark::State& state) {
  BusAmplifier amp(false);
  if (!amp.Handle()) {
    state.SkipWithError("no amplifier");
    return;
  }
  for (auto _ : state) {
    if (!amp.Write(kQuery) || !amp.Read(kReply.size())) {
      state.SkipWithError("exchange failed");
      return;
    }
  }
}
BENCHMARK(BM_QdiRoundTripThroughBridgeAndBus)->UseRealTime();

void BM_QdiRoundTripBareSocketPair(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  // Answers every packet with the reply, whatever it holds, until recv returns zero or an error.
  std::thread device([fd = fds[1]] {
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      ::send(fd, kReply.data(), kReply.size(), MSG_NOSIGNAL);
    }
  });
  char buffer[4096];
  for (auto _ : state) {
    ::send(fds[0], kQuery.data(), kQuery.size(), MSG_NOSIGNAL);
    // SOCK_SEQPACKET keeps message boundaries, so one recv takes the whole reply.
    benchmark::DoNotOptimize(::recv(fds[0], buffer, sizeof buffer, 0));
  }
  ::shutdown(fds[0], SHUT_RDWR);
  // The shutdown before this makes the device thread's recv return zero, ending its loop so the
  // join can finish.
  device.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_QdiRoundTripBareSocketPair)->UseRealTime();

void BM_HalfPageWriteRoundTrip(benchmark::State& state) {
  // The two setup writes, each answered by one byte, happen before timing starts; only the
  // 258-byte request and its 2-byte answer are timed.
  BusAmplifier amp(true);
  if (!amp.Handle() || !amp.Write(std::string("\x06\xA5\xF1", 3)) || !amp.Read(1) ||
      !amp.Write(std::string("\x01\x0A", 2)) || !amp.Read(1)) {
    state.SkipWithError("no bootloader");
    return;
  }
  std::string request(258, '\xFF');
  request[0] = 0x03;
  request[1] = 0x00;
  for (auto _ : state) {
    if (!amp.Write(request) || !amp.Read(2)) {
      state.SkipWithError("write failed");
      return;
    }
  }
}
BENCHMARK(BM_HalfPageWriteRoundTrip)->UseRealTime();

// The amplifier's own share of a round trip: the same query answered by the state machine
// alone, with no sockets and no threads.
class NullHost : public jxsim::AmplifierHost {
 public:
  bool Appear(jxsim::AmplifierMode, const jxsim::DeviceStrings&) override { return true; }
  void Disappear() override {}
  void Send(std::string_view bytes) override { sent += bytes.size(); }
  // Scheduled callbacks are dropped, so only the work done inside OnTransfer itself is timed.
  void Schedule(std::chrono::microseconds, std::function<void()>) override {}
  std::size_t sent = 0;
};

void BM_QdiAnsweredByTheStateMachineAlone(benchmark::State& state) {
  NullHost host;
  jxsim::FlashMemory flash;
  flash.Program(jxsim::FirmwareHeader::kAddress,
                jxsim::FirmwareHeader::Build("2024.06.11.0900", "Jun 11 2024", "09:00:00", ""));
  const uint8_t signature[2] = {0x3C, 0x5A};
  flash.Program(62 * 512 + 510, signature);
  jxsim::AmplifierIdentity identity;
  identity.model = "KT260";
  jxsim::Amplifier amp(host, identity, flash, jxsim::DefaultSettings(),
                       jxsim::AmplifierTimings::Zero());
  // PlugIn runs before the loop, so each OnTransfer call finds the amplifier already started.
  amp.PlugIn();
  for (auto _ : state) {
    amp.OnTransfer(kQuery);
  }
  // The byte count gathered by Send is passed on here, so the answers each query produces are not
  // optimized away.
  benchmark::DoNotOptimize(host.sent);
}
BENCHMARK(BM_QdiAnsweredByTheStateMachineAlone);

}  // namespace

BENCHMARK_MAIN();
