// `jx740-update history --json` as a program, from its start to its exit, over a history of
// 1000 records and, with the argument 1, one line of 100 MB among them (a file that something
// else wrote into). "peak_rss_mib" is the program's peak resident memory, as the kernel counted
// it for the child: a reader that held the long line whole would need it several times over;
// one that skips it as it reads stays near the size of the records it keeps.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace {

constexpr int kRecords = 1000;
constexpr int kLongLineMib = 100;

std::string Record(int n) {
  return "{\"time\":\"2026-12-" + std::to_string(10 + n % 10) +
         "T12:" + std::to_string(10 + n % 50) + ":00Z\",\"link\":\"amp" +
         std::to_string(n % 8 + 1) +
         "\",\"model\":\"KT260\",\"versionBefore\":\"2024.06.11.0900\","
         "\"imageVersion\":\"2025.02.20.1138\",\"result\":\"updated\",\"step\":\"\","
         "\"message\":\"\"}\n";
}

// The history file under `state`, written block by block so that the benchmark itself never
// holds the long line.
void WriteHistory(const std::filesystem::path& state, bool longLine) {
  const std::filesystem::path folder = state / "JX740_Updater";
  std::filesystem::create_directories(folder);
  std::ofstream file(folder / "history.jsonl", std::ios::binary | std::ios::trunc);
  for (int n = 0; n < kRecords; ++n) {
    file << Record(n);
    if (longLine && n == kRecords / 2) {
      file << "{\"time\":\"2026-12-15T12:00:00Z\",\"message\":\"";
      const std::string block(1 << 20, 'x');
      for (int mib = 0; mib < kLongLineMib; ++mib)
        file << block;
      file << "\"}\n";
    }
  }
}

// Runs the program to its end with its output discarded; its resource use, or false.
bool RunHistory(const std::filesystem::path& state, rusage& usage, int& status) {
  std::vector<std::string> environment{"XDG_STATE_HOME=" + state.string()};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!std::string(*variable).starts_with("XDG_STATE_HOME="))
      environment.emplace_back(*variable);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = JX_UPDATE_PROGRAM;
  std::string command = "history";
  std::string json = "--json";
  char* argv[] = {program.data(), command.data(), json.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return false;
  return ::wait4(child, &status, 0, &usage) == child;
}

void History(benchmark::State& state) {
  const bool longLine = state.range(0) != 0;
  jxtest::TempDir folder("jx740-history-bench");
  WriteHistory(folder.Path(), longLine);
  long peakKib = 0;
  for (auto _ : state) {
    rusage usage{};
    int status = 0;
    if (!RunHistory(folder.Path(), usage, status) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("jx740-update history did not run to a good end");
      break;
    }
    peakKib = std::max(peakKib, usage.ru_maxrss);
  }
  state.counters["long_line_mib"] = longLine ? kLongLineMib : 0;
  state.counters["peak_rss_mib"] = static_cast<double>(peakKib) / 1024.0;
}

BENCHMARK(History)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
