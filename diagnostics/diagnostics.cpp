#include "diagnostics.h"

#include <string>

namespace jx::diag {

namespace {

// Set before any thread writes (see the header), so reading it needs no lock.
Sink g_sink;

}  // namespace

void SetSink(Sink sink) {
  g_sink = sink;
}

const Sink& CurrentSink() {
  return g_sink;
}

bool Enabled(const char* category) {
  return g_sink.enabled != nullptr && g_sink.write != nullptr && g_sink.enabled(category) != 0;
}

void Write(const char* category, std::string_view text) {
  if (g_sink.write != nullptr) {
    g_sink.write(category, std::string(text).c_str());
  }
}

}  // namespace jx::diag
