// Speed of jx740-ctl against virtual amplifiers on a private device bus:
// - LoadAll/N: `load FILE --all` to N amplifiers, each on its own link at once; compare
//   N = 8 with N = 1 (the goal is at most 1.2 times as long).
// - GetProgram: `jx740-ctl get` as a program, from its start to its exit.
// - AmplifierState: the amplifier's own reply time for the whole state: "$LPS:0" written on
//   an open device until the 30th line of its answer is read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "configuration_writer.h"
#include "ctl_app.h"
#include "linked_bridge_api.h"
#include "si_usbxp.h"
#include "simulator.h"
#include "temporary_bus.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void PlugAmplifiers(jxsim::Simulator& simulator, int count) {
  for (int index = 0; index < count; ++index) {
    jxsim::AmplifierOptions options;
    options.name = "amp" + std::to_string(index + 1);
    if (!simulator.Plug(options)) {
      throw std::runtime_error("cannot plug " + options.name);
    }
  }
}

void LoadAll(benchmark::State& state) {
  jxtest::TemporaryBus bus;
  jxsim::Simulator simulator(bus.Path());
  const int count = static_cast<int>(state.range(0));
  PlugAmplifiers(simulator, count);
  jx::desk::DeskState desk;
  desk.inputs[2] = {6, true};
  desk.bands = {0, 3, 5, 7, 10};
  const std::string file = (bus.Root() / "venue.jxcx").string();
  std::ofstream(file) << jx::desk::ConfigurationText(desk);

  std::ostringstream out;
  std::ostringstream err;
  jx::ctl::CtlEnvironment environment;
  environment.out = &out;
  environment.err = &err;
  environment.useConsole = false;
  environment.bridge = jx::amplifier::LinkedBridgeApi();
  for (auto _ : state) {
    if (jx::ctl::RunCtl({"load", file, "--all"}, environment) != 0) {
      state.SkipWithError(err.str().c_str());
      break;
    }
  }
  state.counters["amplifiers"] = count;
}
BENCHMARK(LoadAll)->Arg(1)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void GetProgram(benchmark::State& state) {
  jxtest::TemporaryBus bus;
  jxsim::Simulator simulator(bus.Path());
  PlugAmplifiers(simulator, 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char program[] = JX_CTL;
  char command[] = "get";
  char* argv[] = {program, command, nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start jx740-ctl");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("jx740-ctl get failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(GetProgram)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void AmplifierState(benchmark::State& state) {
  jxtest::TemporaryBus bus;
  jxsim::Simulator simulator(bus.Path());
  PlugAmplifiers(simulator, 1);
  SI_HANDLE handle = nullptr;
  uint32_t devices = 0;
  if (SI_GetNumDevices(&devices) != SI_SUCCESS || devices != 1 ||
      SI_Open(0, &handle) != SI_SUCCESS) {
    state.SkipWithError("cannot open amp1");
    return;
  }
  SI_SetTimeouts(1000, 1000);
  const std::string command = "$LPS:0\r\n";
  for (auto _ : state) {
    uint32_t written = 0;
    SI_Write(handle, command.data(), static_cast<uint32_t>(command.size()), &written, nullptr);
    int lines = 0;
    char buffer[256];
    while (lines < 30) {
      uint32_t read = 0;
      if (SI_Read(handle, buffer, sizeof buffer, &read, nullptr) != SI_SUCCESS) {
        state.SkipWithError("the state did not come");
        break;
      }
      for (uint32_t at = 0; at < read; ++at) {
        lines += buffer[at] == '\n' ? 1 : 0;
      }
    }
  }
  SI_Close(handle);
}
BENCHMARK(AmplifierState)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
