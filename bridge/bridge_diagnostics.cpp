#include "bridge_diagnostics.h"

#include <atomic>

namespace jxbridge {

namespace {

// Set at the program's start; atomic all the same, since the library's own threads read it.
std::atomic<SI_DIAGNOSTIC_ENABLED> g_enabled{nullptr};
std::atomic<SI_DIAGNOSTIC_WRITE> g_write{nullptr};

}  // namespace

void SetDiagnosticSink(SI_DIAGNOSTIC_ENABLED enabled, SI_DIAGNOSTIC_WRITE write) {
  g_write.store(write);
  g_enabled.store(enabled);
}

bool DiagnosticsOn() {
  const SI_DIAGNOSTIC_ENABLED enabled = g_enabled.load();
  return enabled != nullptr && g_write.load() != nullptr && enabled(kDiagnosticCategory) != 0;
}

void WriteDiagnostic(const std::string& line) {
  if (const SI_DIAGNOSTIC_WRITE write = g_write.load()) {
    write(kDiagnosticCategory, line.c_str());
  }
}

}  // namespace jxbridge
