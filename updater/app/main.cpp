// JX740_Updater: the shell's start-up, the updater window, the shell's shut-down.
#include <cstdio>

#include "updater_shell.h"

int main() {
  jx::UpdaterShell shell;
  if (shell.Start() != jx::UpdaterShell::StartResult::Started) {
    std::fprintf(stderr, "%s\n", shell.ErrorText().c_str());
    return 1;
  }
  // The updater window runs here.
  shell.Shutdown();
  return 0;
}
