// jx740-ctl: every control of an amplifier from the command line. RunCtl is the whole program
// but for the process around it (main.cpp): the Qt application object, signals, streams.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

namespace korvane::ctl {

// Exit statuses, as jx740-update's.
inline constexpr int kExitDone = 0;         // done; diff: the amplifier agrees with the file
inline constexpr int kExitFailed = 1;       // failed, not confirmed, or (diff) differs
inline constexpr int kExitUsage = 2;        // the command line is wrong
inline constexpr int kExitNoAmplifier = 3;  // no amplifier was found

struct CtlEnvironment {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  const std::atomic<bool>* stop = nullptr;  // set by Ctrl+C: ends watch
  bool useConsole = true;                   // go through a console that holds the amplifier
};

// The usage text, as printed for --help.
const char* UsageText();

// Runs the command line `args` (without the program name); returns the exit status.
int RunCtl(const std::vector<std::string>& args, const CtlEnvironment& environment);

}  // namespace korvane::ctl
