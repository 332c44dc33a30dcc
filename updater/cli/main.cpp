// jx740-update: the command-line updater (see cli_app.h), over the USB bridge library.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "cli_app.h"
#include "linked_bridge_api.h"
#include "qt_diagnostics.h"
#include "si_usbxp.h"
#include "terminal_width.h"

namespace {

std::atomic<bool> g_stop{false};
jx::update::BootloaderRoster g_roster;

void Note(const char* text, std::size_t length) {
  // A hung-up terminal or a closed pipe takes nothing: the updates go on all the same.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, length);
}

// Ctrl+C stops the watching; the updates under way are finished. A second one ends the
// program at once, saying which amplifiers it left in their bootloader and how to finish them.
void OnInterrupt(int) {
  if (g_stop.exchange(true)) {
    g_roster.WriteSummary(STDOUT_FILENO, STDERR_FILENO);
    ::_exit(jx::cli::kExitStopped);
  }
  constexpr char kNote[] =
      "\njx740-update: stopping; the updates under way are finished first (again: stop at once)\n";
  Note(kNote, sizeof kNote - 1);
}

// A termination request or a hang-up (the terminal closed, the session ended) stops the
// watching as Ctrl+C does, but never ends the program at once: a hang-up often comes twice
// (from the terminal and from the shell), and an amplifier left half-written sits in its
// bootloader until it is updated again. Whoever must end it at once sends SIGKILL.
void OnTerminate(int) {
  if (g_stop.exchange(true))
    return;
  constexpr char kNote[] =
      "\njx740-update: stopping on request; the updates under way are finished first\n";
  Note(kNote, sizeof kNote - 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  struct sigaction interrupt {};
  interrupt.sa_handler = OnInterrupt;
  sigemptyset(&interrupt.sa_mask);
  sigaction(SIGINT, &interrupt, nullptr);
  struct sigaction terminate {};
  terminate.sa_handler = OnTerminate;
  sigemptyset(&terminate.sa_mask);
  sigaction(SIGTERM, &terminate, nullptr);
  sigaction(SIGHUP, &terminate, nullptr);
  // A reader that goes away (`--json | head`) must not end the updates under way: writes
  // fail with EPIPE instead, and the output stops (ProgressPrinter).
  signal(SIGPIPE, SIG_IGN);

  // QT_LOGGING_RULES="jx740.*.debug=true" turns the diagnostic lines on, the bridge's too.
  const jx::diag::Sink diagnostics = jx::diag::InstallQtDiagnostics();
  SI_SetDiagnosticSink(diagnostics.enabled, diagnostics.write);

  jx::update::CliEnvironment environment;
  environment.api = jx::amplifier::LinkedBridgeApi();
  environment.out = &std::cout;
  environment.err = &std::cerr;
  environment.terminal = isatty(STDOUT_FILENO) == 1;
  environment.columns = [] { return jx::update::TerminalColumns(STDOUT_FILENO); };
  environment.stop = &g_stop;
  environment.roster = &g_roster;
  environment.program = argc > 0 ? argv[0] : "jx740-update";
  return jx::update::RunCli({argv + 1, argv + argc}, environment);
}
