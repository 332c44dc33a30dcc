// What one read of a configuration file costs: a saved desk (what an operator opens), the
// largest files the reader still takes (1 MiB of comment, and 1 MiB in one attribute, the
// parser's worst case since it scans an unfinished token again at each read), and the files it
// refuses: 32 MB in one attribute (refused by its size before reading) and elements nested far
// deeper than allowed within 1 MiB (refused at the first element too deep). The files are
// made in a temporary folder, so the page cache holds them and the figures are the reader's.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "configuration_reader.h"
#include "configuration_writer.h"
#include "file_bytes.h"
#include "temp_dir.h"

using namespace jx::desk;

namespace {

namespace fs = std::filesystem;
using jx::desk::ConfigurationReader;
using jx::desk::LoadOutcome;

constexpr size_t kLimit = ConfigurationReader::kMaxFileBytes;
const std::string kInput = "<jxConfig><input index=\"1\" level=\"0\"";

// `head`, then `fill` up to the reader's limit less `tail`, then `tail`.
std::string ToTheLimit(const std::string& head, char fill, const std::string& tail) {
  return head + std::string(kLimit - head.size() - tail.size(), fill) + tail;
}

void Read(benchmark::State& state, const std::string& text, LoadOutcome expected) {
  jxtest::TempDir dir("jx740-reader-bench");
  const fs::path path = dir.Path() / "desk.jxcx";
  jxtest::WriteFile(path, text);
  ConfigurationReader reader;
  for (auto _ : state) {
    if (reader.ReadFile(path.string()) != expected) {
      state.SkipWithError("the reader did not answer as expected");
      break;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(text.size());
}

void BM_ReadSavedDesk(benchmark::State& state) {
  Read(state, jx::desk::ConfigurationText(jx::desk::DeskState{}), LoadOutcome::kLoaded);
}
BENCHMARK(BM_ReadSavedDesk)->Unit(benchmark::kMicrosecond);

void BM_ReadLargestFileOfComment(benchmark::State& state) {
  Read(state, ToTheLimit(kInput + "/><!--", ' ', "--></jxConfig>"), LoadOutcome::kLoaded);
}
BENCHMARK(BM_ReadLargestFileOfComment)->Unit(benchmark::kMillisecond);

void BM_ReadLargestFileInOneAttribute(benchmark::State& state) {
  Read(state, ToTheLimit(kInput + " note=\"", 'x', "\"/></jxConfig>"), LoadOutcome::kLoaded);
}
BENCHMARK(BM_ReadLargestFileInOneAttribute)->Unit(benchmark::kMillisecond);

void BM_RefuseFileOf32MB(benchmark::State& state) {
  Read(state, kInput + " note=\"" + std::string(32u << 20, 'x') + "\"/></jxConfig>",
       LoadOutcome::kImproperlyFormed);
}
BENCHMARK(BM_RefuseFileOf32MB)->Unit(benchmark::kMicrosecond);

void BM_RefuseDeeplyNestedFile(benchmark::State& state) {
  std::string opening;
  std::string closing;
  for (int element = 0; element < 140'000; ++element) {
    opening += "<a>";
    closing += "</a>";
  }
  Read(state, kInput + "/>" + opening + closing + "</jxConfig>", LoadOutcome::kImproperlyFormed);
}
BENCHMARK(BM_RefuseDeeplyNestedFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
