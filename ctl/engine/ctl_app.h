// jx740-ctl: every control of an amplifier from the command line. RunCtl is the whole program
// but for the process around it (main.cpp): the Qt application object, signals, streams.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "bridge_api.h"
#include "exit_status.h"

namespace jx::ctl {

// Exit statuses, those of every command-line program (exit_status.h).
using jx::cli::kExitDone;
using jx::cli::kExitFailed;
using jx::cli::kExitNoAmplifier;
using jx::cli::kExitUsage;

struct CtlEnvironment {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  const std::atomic<bool>* stop = nullptr;  // set by Ctrl+C: ends watch
  bool useConsole = true;                   // go through a console that holds the amplifier
  // The bridge the amplifiers are reached through (main: the library the program links).
  jx::amplifier::BridgeApi bridge;
};

// The usage text, as printed for --help.
std::string UsageText();

// Runs the command line `args` (without the program name); returns the exit status.
int RunCtl(const std::vector<std::string>& args, const CtlEnvironment& environment);

}  // namespace jx::ctl
