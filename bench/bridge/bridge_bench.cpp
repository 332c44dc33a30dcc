// One command round trip ("$QDI:1" written, its reply line read), three ways:
//   BareSocketPair  a SOCK_SEQPACKET socket pair in one process, a thread answering;
//   BusServerRaw    a plain socket client against the bus server and a device on it;
//   Library         SI_Write / SI_Read through libSiUSBXp and the bus server.
// The steps between them show where the library's extra time goes: the server's thread,
// its locking and dispatch, then the library's handle (its I/O thread and hand-over).
// OpenAndClose times a handle's whole life without a transfer.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bus_server.h"
#include "si_usbxp.h"
#include "temporary_bus.h"

namespace {

constexpr std::string_view kCommand = "$QDI:1\r\n";
constexpr std::string_view kReply = "$QDI:1:KT260\r\n";

class AnsweringDevice : public jxsim::BusDevice {
 public:
  explicit AnsweringDevice(jxsim::BusServer* server) : m_server(server) {}
  void OnTransfer(std::string_view bytes) override {
    if (bytes == kCommand) {
      m_server->Send("amp", kReply);
    }
  }

 private:
  jxsim::BusServer* m_server = nullptr;
};

// A private bus directory with the answering device on it, named by JX740_BUS_DIR.
class Bus {
 public:
  Bus() {
    m_server = std::make_unique<jxsim::BusServer>(m_bus.Path());
    m_server->Attach("amp", {}, std::make_shared<AnsweringDevice>(m_server.get()));
  }
  std::filesystem::path Socket() const { return m_bus.Path() / "amp.sock"; }

 private:
  jxtest::TemporaryBus m_bus;
  std::unique_ptr<jxsim::BusServer> m_server;
};

void BareSocketPair(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::thread device([fd = fds[1]] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        return;
      }
      if (std::string_view(buffer, static_cast<size_t>(n)) == kCommand) {
        ::send(fd, kReply.data(), kReply.size(), MSG_NOSIGNAL);
      }
    }
  });
  char buffer[64];
  for (auto _ : state) {
    ::send(fds[0], kCommand.data(), kCommand.size(), MSG_NOSIGNAL);
    size_t got = 0;
    while (got < kReply.size()) {
      got += static_cast<size_t>(::recv(fds[0], buffer + got, sizeof buffer - got, 0));
    }
    benchmark::DoNotOptimize(buffer);
  }
  ::shutdown(fds[0], SHUT_RDWR);
  device.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BareSocketPair)->UseRealTime();

void BusServerRaw(benchmark::State& state) {
  Bus bus;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, bus.Socket().c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("connect failed");
    ::close(fd);
    return;
  }
  char buffer[64];
  for (auto _ : state) {
    ::send(fd, kCommand.data(), kCommand.size(), MSG_NOSIGNAL);
    size_t got = 0;
    while (got < kReply.size()) {
      got += static_cast<size_t>(::recv(fd, buffer + got, sizeof buffer - got, 0));
    }
    benchmark::DoNotOptimize(buffer);
  }
  ::close(fd);
}
BENCHMARK(BusServerRaw)->UseRealTime();

void Library(benchmark::State& state) {
  Bus bus;
  uint32_t count = 0;
  SI_HANDLE handle = nullptr;
  if (SI_GetNumDevices(&count) != SI_SUCCESS || count != 1 || SI_Open(0, &handle) != SI_SUCCESS) {
    state.SkipWithError("the device could not be opened");
    return;
  }
  char buffer[64];
  for (auto _ : state) {
    uint32_t written = 0;
    SI_Write(handle, kCommand.data(), static_cast<uint32_t>(kCommand.size()), &written, nullptr);
    size_t got = 0;
    while (got < kReply.size()) {
      uint32_t n = 0;
      if (SI_Read(handle, buffer + got, static_cast<uint32_t>(sizeof buffer - got), &n, nullptr) !=
          SI_SUCCESS) {
        state.SkipWithError("read failed");
        break;
      }
      got += n;
    }
    benchmark::DoNotOptimize(buffer);
  }
  SI_Close(handle);
}
BENCHMARK(Library)->UseRealTime();

// The same through transfer records, as the console's reader thread reads: the reply is
// handed over by the handle's I/O thread.
void LibraryAsynchronous(benchmark::State& state) {
  Bus bus;
  uint32_t count = 0;
  SI_HANDLE handle = nullptr;
  SI_TRANSFER* transfer = SI_CreateTransfer();
  if (SI_GetNumDevices(&count) != SI_SUCCESS || count != 1 || SI_Open(0, &handle) != SI_SUCCESS ||
      transfer == nullptr) {
    state.SkipWithError("the device could not be opened");
    SI_DestroyTransfer(transfer);
    return;
  }
  char buffer[64];
  for (auto _ : state) {
    uint32_t written = 0;
    SI_Write(handle, kCommand.data(), static_cast<uint32_t>(kCommand.size()), &written, nullptr);
    size_t got = 0;
    while (got < kReply.size()) {
      uint32_t n = 0;
      SI_STATUS status =
          SI_Read(handle, buffer + got, static_cast<uint32_t>(sizeof buffer - got), &n, transfer);
      if (status == SI_IO_PENDING) {
        SI_WaitTransfer(transfer, -1, SI_INFINITE_TIMEOUT);
        status = SI_GetTransferResult(handle, transfer, &n);
      }
      if (status != SI_SUCCESS) {
        state.SkipWithError("read failed");
        break;
      }
      got += n;
    }
    benchmark::DoNotOptimize(buffer);
  }
  SI_Close(handle);
  SI_DestroyTransfer(transfer);
}
BENCHMARK(LibraryAsynchronous)->UseRealTime();

// SI_Open and SI_Close of a bus device, as a console's scan opens each amplifier: the first
// handle of the process takes its claim on the device (a lock on the device's description),
// while a handle opened beside another one shares the claim already held.
void OpenAndClose(benchmark::State& state) {
  Bus bus;
  uint32_t count = 0;
  SI_HANDLE beside = nullptr;
  if (SI_GetNumDevices(&count) != SI_SUCCESS || count != 1 ||
      (state.range(0) == 1 && SI_Open(0, &beside) != SI_SUCCESS)) {
    state.SkipWithError("the device could not be opened");
    return;
  }
  for (auto _ : state) {
    SI_HANDLE handle = nullptr;
    if (SI_Open(0, &handle) != SI_SUCCESS) {
      state.SkipWithError("the device could not be opened");
      break;
    }
    SI_Close(handle);
  }
  if (beside != nullptr) {
    SI_Close(beside);
  }
}
BENCHMARK(OpenAndClose)->ArgName("handles_beside")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
