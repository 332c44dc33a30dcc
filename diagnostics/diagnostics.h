// Diagnostic lines for support: what a layer did and why something failed, written to a
// category of the layer ("jx740.bridge", "jx740.updater.workflow", ...). Nothing is written, and
// nothing formatted, unless the program has set a sink that turns the category on: the Qt
// programs map the categories onto QLoggingCategory, so that QT_LOGGING_RULES turns them on
// ("jx740.*.debug=true"). They go to the error output, never to a file of their own.
//
// The sink is set once at start, before any thread writes; then any thread may write.
#pragma once

#include <sstream>
#include <string_view>

namespace jx::diag {

// The categories, one per layer.
inline constexpr const char* kBridge = "jx740.bridge";
inline constexpr const char* kAmplifier = "jx740.amplifier";
inline constexpr const char* kConsole = "jx740.console";
inline constexpr const char* kCtl = "jx740.ctl";
inline constexpr const char* kUpdaterWindow = "jx740.updater.window";
inline constexpr const char* kUpdaterWorkflow = "jx740.updater.workflow";
inline constexpr const char* kUpdaterCli = "jx740.updater.cli";

// C-compatible, so that the bridge library can be handed the program's sink.
struct Sink {
  int (*enabled)(const char* category) = nullptr;                   // non-zero: write it
  void (*write)(const char* category, const char* text) = nullptr;  // one line, no line end
};

void SetSink(Sink sink);
const Sink& CurrentSink();
bool Enabled(const char* category);
void Write(const char* category, std::string_view text);

}  // namespace jx::diag

// Writes one line to `category` when it is on: JX_DIAG(jx::diag::kBridge, "open " << index).
#define JX_DIAG(category, expression)                  \
  do {                                                 \
    if (::jx::diag::Enabled(category)) {               \
      std::ostringstream jx_diag_line;                 \
      jx_diag_line << expression;                      \
      ::jx::diag::Write(category, jx_diag_line.str()); \
    }                                                  \
  } while (false)
