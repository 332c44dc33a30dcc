// What one save costs on each of its paths: a configuration file replaced whole (the common
// case), the same through a chain of links (the step-by-step walk), and a file with two names
// rewritten in place (the copy aside, the reservation and the write). Each includes its fsyncs,
// so the disk under $TMPDIR sets most of the figure.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "file_bytes.h"
#include "safe_save.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// About the size of a saved desk.
const std::string kDesk(1500, 'x');

void Check(benchmark::State& state, const jxsave::SaveOutcome& outcome) {
  if (!outcome.saved) {
    state.SkipWithError(outcome.failure.c_str());
  }
}

void BM_SaveReplacesTheFile(benchmark::State& state) {
  jxtest::TempDir dir("jx740-save-bench");
  const fs::path path = dir.Path() / "desk.jxcx";
  jxtest::WriteFile(path, kDesk);
  for (auto _ : state) {
    Check(state, jxsave::SaveFileSafely(path.string(), kDesk));
  }
}
BENCHMARK(BM_SaveReplacesTheFile)->Unit(benchmark::kMicrosecond);

void BM_SaveThroughLinks(benchmark::State& state) {
  jxtest::TempDir dir("jx740-save-bench");
  jxtest::WriteFile(dir.Path() / "desk.jxcx", kDesk);
  fs::path previous = "desk.jxcx";
  for (int link = 0; link < state.range(0); ++link) {
    const fs::path name = "link" + std::to_string(link);
    fs::create_symlink(previous, dir.Path() / name);
    previous = name;
  }
  const std::string path = (dir.Path() / previous).string();
  for (auto _ : state) {
    Check(state, jxsave::SaveFileSafely(path, kDesk));
  }
}
BENCHMARK(BM_SaveThroughLinks)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_SaveInPlace(benchmark::State& state) {
  jxtest::TempDir dir("jx740-save-bench");
  const fs::path path = dir.Path() / "desk.jxcx";
  jxtest::WriteFile(path, kDesk);
  fs::create_hard_link(path, dir.Path() / "copy.jxcx");
  for (auto _ : state) {
    Check(state, jxsave::SaveFileSafely(path.string(), kDesk));
  }
}
BENCHMARK(BM_SaveInPlace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
