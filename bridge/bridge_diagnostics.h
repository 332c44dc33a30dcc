// The bridge library's diagnostic lines ("jx740.bridge"): the program hands its sink over with
// SI_SetDiagnosticSink; without one nothing is written or formatted. The library keeps its own
// copy of the sink (its symbols are not the program's).
#pragma once

#include <sstream>
#include <string>

#include "si_usbxp.h"

namespace jxbridge {

inline constexpr const char* kDiagnosticCategory = "jx740.bridge";

void SetDiagnosticSink(SI_DIAGNOSTIC_ENABLED enabled, SI_DIAGNOSTIC_WRITE write);
bool DiagnosticsOn();
void WriteDiagnostic(const std::string& line);

}  // namespace jxbridge

// One line when the program has turned the bridge's category on.
#define JX_BRIDGE_DIAG(expression)                       \
  do {                                                   \
    if (::jxbridge::DiagnosticsOn()) {                   \
      std::ostringstream jx_bridge_line;                 \
      jx_bridge_line << expression;                      \
      ::jxbridge::WriteDiagnostic(jx_bridge_line.str()); \
    }                                                    \
  } while (false)
