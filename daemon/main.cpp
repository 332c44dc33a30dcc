// jx740d: keeps the attached amplifiers in view on the session bus. It runs in the foreground
// (a terminal, or systemd's user manager) until Ctrl+C or SIGTERM.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "daemon_service.h"
#include "exit_status.h"
#include "journal_log.h"
#include "linked_bridge_api.h"
#include "printable.h"
#include "qt_diagnostics.h"
#include "si_usbxp.h"

namespace {

// Written by the signal handler and read by the event loop; both ends stay -1 when socketpair
// fails, and the signals then keep their default action.
int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  // Only write is called, which is allowed in a signal handler; the event loop does the quitting.
  // A failed write is ignored.
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

constexpr const char* kHelp =
    "Usage: jx740d [--help | --version]\n"
    "Keeps every JX740 amplifier attached to this computer (over USB, or served on the device\n"
    "bus) in view on the session bus, as org.jx740.Daemon: an object for each amplifier with\n"
    "its link name, mode and identity, whose desk can be read and changed, and a signal for\n"
    "each arrival and departure. It runs in the foreground until Ctrl+C; as a user service,\n"
    "started with\n"
    "\n"
    "  systemctl --user enable --now jx740d\n"
    "\n"
    "and on a computer with nobody logged in, kept running with\n"
    "\n"
    "  loginctl enable-linger USER\n"
    "\n"
    "One runs per user: a second one ends at once and names the running one. Each arrival and\n"
    "departure is one line on the error output (with its priority for the journal under\n"
    "systemd). The service opens an amplifier only to read its identity when it arrives and\n"
    "for each request on its desk, and lets it go at once: the console, jx740-ctl and the\n"
    "updaters get it as before.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when stopped, 1 when the session bus cannot be reached or another jx740d\n"
    "runs, 2 for a wrong command line.\n";

}  // namespace

int main(int argc, char* argv[]) {
  // The first argument decides: help or version exits done, and any other word is a usage error,
  // e.g. "jx740d -x".
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return jx::cli::kExitDone;
    }
    if (arg == "--version" || arg == "-V") {
      std::printf("jx740d %s\n", JX_VERSION);
      return jx::cli::kExitDone;
    }
    std::fprintf(stderr, "jx740d: unknown option %s (see jx740d --help)\n",
                 jx::cli::Printable(arg).c_str());
    return jx::cli::kExitUsage;
  }

  // The options are handled before the application object exists, so help and version print
  // without Qt.
  QCoreApplication application(argc, argv);
  // QT_LOGGING_RULES="jx740.*.debug=true" turns the diagnostic lines on, the bridge's too.
  const jx::diag::Sink diagnostics = jx::diag::InstallQtDiagnostics();
  SI_SetDiagnosticSink(diagnostics.enabled, diagnostics.write);

  // Installed before Start, so a signal during the first listing leaves a byte in the socket,
  // which ends the loop as soon as it runs. SOCK_CLOEXEC keeps both ends out of child processes.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_stopPipe) == 0) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SIGHUP is caught too, so closing the terminal stops the service the same way. sa_flags stays
    // zero, so each repeated signal writes another byte.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      ::sigaction(signal, &action, nullptr);
    }
  }

  jx::daemon::DaemonService service(jx::amplifier::LinkedBridgeApi());
  // NoBus and AlreadyRunning both end before the event loop with the failure status.
  switch (service.Start()) {
    case jx::daemon::DaemonService::StartResult::Started:
      break;
    case jx::daemon::DaemonService::StartResult::NoBus:
      jx::daemon::Log(jx::daemon::Priority::Error, "jx740d: the session bus cannot be reached");
      return jx::cli::kExitFailed;
    case jx::daemon::DaemonService::StartResult::AlreadyRunning:
      jx::daemon::Log(jx::daemon::Priority::Error,
                      "jx740d: another jx740d already runs for this user (process " +
                          std::to_string(service.RunningPid()) + ")");
      return jx::cli::kExitFailed;
  }

  std::unique_ptr<QSocketNotifier> stopNotifier;
  // Without the socket pair, nothing connects a signal to quit, and the signal's default action
  // ends the process.
  if (g_stopPipe[0] >= 0) {
    stopNotifier = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &application,
                     &QCoreApplication::quit);
  }
  // Returns once quit runs; the service is destroyed after the stopped line, on leaving main.
  const int status = QCoreApplication::exec();
  jx::daemon::Log(jx::daemon::Priority::Notice, "jx740d: stopped");
  return status;
}
