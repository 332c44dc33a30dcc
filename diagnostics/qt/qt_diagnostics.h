// The diagnostic lines of a Qt program: each category becomes a QLoggingCategory of that name
// whose debug messages are off by default, so that QT_LOGGING_RULES turns them on
// ("jx740.*.debug=true", or one layer: "jx740.bridge.debug=true"). The lines go through Qt's
// message handler (the error output, or the journal for a program the desktop started).
#pragma once

#include "diagnostics.h"

namespace jx::diag {

// Sets the program's sink and returns it, so that the program can hand it to the bridge
// library too (SI_SetDiagnosticSink). After the QCoreApplication exists.
Sink InstallQtDiagnostics();

}  // namespace jx::diag
