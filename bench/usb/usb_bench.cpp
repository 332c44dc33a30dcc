// The emulated USB bus against the device bus, through the programs themselves (each run is a
// jx740-update or a holder process, as a user starts them):
// - Update: one `jx740-update flash` of one amplifier over the device bus (transport 0) and over
//   emulated USB (1), with the controller's own timings (fast 0) or none (fast 1, where the
//   transport is all there is). "wall_ms" is the update's time; "program_cpu_ms" the updater's
//   processor time; "simulator_cpu_ms" this process's, which serves the amplifier and, on USB,
//   also emulates the bus (umockdev's handler, the chip): the emulation's own cost.
// - IdleOpenConnection: a program holds one USB amplifier open and does nothing for 5 s;
//   "cpu_ms" is the processor time that costs, the program's and the emulation's.
// - ListEight: `jx740-update list` with 8 USB amplifiers attached.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simulator.h"
#include "temporary_bus.h"
#include "usb_bus.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuMs(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// The environment of this process with `extra` set.
std::vector<std::string> Environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      replaced = replaced || text.rfind(name + "=", 0) == 0;
    }
    if (!replaced) {
      variables.push_back(text);
    }
  }
  for (const auto& [name, value] : extra) {
    variables.push_back(name + "=" + value);
  }
  return variables;
}

// Starts `argv` with `environment`; its standard input is `input` (-1: /dev/null) and its
// output goes to /dev/null.
pid_t Start(const std::vector<std::string>& argv, std::vector<std::string> environment,
            int input = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& word : argv)
    args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (std::string& variable : environment)
    env.push_back(variable.data());
  env.push_back(nullptr);
  pid_t child = -1;
  if (::posix_spawn(&child, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
    child = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

int Wait(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A simulator on the device bus or on emulated USB, and what a program needs to see it.
struct Setup {
  std::unique_ptr<jxtest::TemporaryBus> bus;
  jxsim::UsbBus* usb = nullptr;
  std::unique_ptr<jxsim::Simulator> simulator;
  std::vector<std::pair<std::string, std::string>> environment;

  explicit Setup(bool overUsb) {
    bus = std::make_unique<jxtest::TemporaryBus>();
    environment = {{"JX740_BUS_DIR", bus->Path().string()}};
    if (overUsb) {
      auto face = std::make_unique<jxsim::UsbBus>();
      usb = face.get();
      for (const auto& variable : face->Environment()) {
        environment.push_back(variable);
      }
      simulator = std::make_unique<jxsim::Simulator>(std::move(face));
    } else {
      simulator = std::make_unique<jxsim::Simulator>(bus->Path());
    }
  }

  void Plug(const std::string& name, bool fast) {
    jxsim::AmplifierOptions options;
    options.name = name;
    if (fast)
      options.timings = jxsim::AmplifierTimings::Zero();
    simulator->Plug(options);
  }
};

void Update(benchmark::State& state) {
  const bool overUsb = state.range(0) != 0;
  const bool fast = state.range(1) != 0;
  double wallMs = 0, programMs = 0, simulatorMs = 0;
  for (auto _ : state) {
    Setup setup(overUsb);
    setup.Plug("amp1", fast);
    const double self = CpuMs(RUSAGE_SELF);
    const double children = CpuMs(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const pid_t child =
        Start({JX740_UPDATE_PATH, "flash", "--all"}, Environment(setup.environment));
    if (child < 0 || Wait(child) != 0) {
      state.SkipWithError("the update failed");
      break;
    }
    wallMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    programMs += CpuMs(RUSAGE_CHILDREN) - children;
    simulatorMs += CpuMs(RUSAGE_SELF) - self;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["wall_ms"] = wallMs / n;
  state.counters["program_cpu_ms"] = programMs / n;
  state.counters["simulator_cpu_ms"] = simulatorMs / n;
}
BENCHMARK(Update)
    ->ArgNames({"usb", "fast"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void IdleOpenConnection(benchmark::State& state) {
  for (auto _ : state) {
    Setup setup(true);
    setup.Plug("amp1", true);
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    const pid_t child =
        Start({JX_DEVICE_HOLDER, "usb-1-1"}, Environment(setup.environment), input[0]);
    ::close(input[0]);
    // Held once the amplifier has been opened: the line is open.
    const auto openBy = Clock::now() + std::chrono::seconds(10);
    while (setup.usb->ConnectionsAccepted("amp1") < 2 && Clock::now() < openBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double self = CpuMs(RUSAGE_SELF);
    std::this_thread::sleep_for(std::chrono::seconds(5));  // what is measured: 5 s of idling
    const double selfIdle = CpuMs(RUSAGE_SELF) - self;
    const double children = CpuMs(RUSAGE_CHILDREN);
    ::close(input[1]);
    Wait(child);
    // The holder's own time is known only once it ended; its start and close are in it too.
    state.counters["simulator_cpu_ms"] = selfIdle;
    state.counters["program_cpu_ms_whole_run"] = CpuMs(RUSAGE_CHILDREN) - children;
  }
}
BENCHMARK(IdleOpenConnection)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void ListEight(benchmark::State& state) {
  Setup setup(true);
  for (int i = 1; i <= 8; ++i) {
    setup.Plug("amp" + std::to_string(i), true);
  }
  for (auto _ : state) {
    const pid_t child = Start({JX740_UPDATE_PATH, "list"}, Environment(setup.environment));
    if (child < 0 || Wait(child) != 0) {
      state.SkipWithError("the listing failed");
      break;
    }
  }
}
BENCHMARK(ListEight)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
