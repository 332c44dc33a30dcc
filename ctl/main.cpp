// jx740-ctl: every control of an amplifier from the command line (see ctl_app.h).
#include <signal.h>

#include <QCoreApplication>
#include <atomic>
#include <iostream>

#include "ctl_app.h"
#include "linked_bridge_api.h"
#include "qt_diagnostics.h"
#include "si_usbxp.h"

namespace {

std::atomic<bool> g_stop{false};

// Ctrl+C ends watch; a second one ends the program at once (the handler is reset).
void OnInterrupt(int) {
  g_stop.store(true);
}

}  // namespace

int main(int argc, char* argv[]) {
  struct sigaction interrupt {};
  interrupt.sa_handler = OnInterrupt;
  interrupt.sa_flags = SA_RESETHAND;
  sigemptyset(&interrupt.sa_mask);
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGTERM, &interrupt, nullptr);
  // `watch | head` ends with the reader: writes fail, and the output stops.
  signal(SIGPIPE, SIG_IGN);

  // The session bus needs the application object; it makes no window.
  QCoreApplication application(argc, argv);
  // QT_LOGGING_RULES="jx740.*.debug=true" turns the diagnostic lines on, the bridge's too.
  const jx::diag::Sink diagnostics = jx::diag::InstallQtDiagnostics();
  SI_SetDiagnosticSink(diagnostics.enabled, diagnostics.write);
  jx::ctl::CtlEnvironment environment;
  environment.out = &std::cout;
  environment.err = &std::cerr;
  environment.stop = &g_stop;
  environment.bridge = jx::amplifier::LinkedBridgeApi();
  return jx::ctl::RunCtl({argv + 1, argv + argc}, environment);
}
