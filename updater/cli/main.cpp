// jx740-update: the command-line updater (see cli_app.h), over the USB bridge library.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "cli_app.h"
#include "linked_bridge_api.h"

namespace {

std::atomic<bool> g_stop{false};

// The first Ctrl+C stops the watching; the updates under way are finished. A second one ends
// the program at once (the handler is reset).
void OnInterrupt(int) {
  g_stop.store(true);
  constexpr char kNote[] =
      "\njx740-update: stopping; the updates under way are finished first (again: stop at once)\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  jx::cli::CliEnvironment environment;
  environment.api = jx::LinkedBridgeApi();
  environment.out = &std::cout;
  environment.err = &std::cerr;
  environment.terminal = isatty(STDOUT_FILENO) == 1;
  environment.stop = &g_stop;
  return jx::cli::RunCli({argv + 1, argv + argc}, environment);
}
