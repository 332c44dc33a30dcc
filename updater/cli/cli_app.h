// jx740-update: the command-line updater for many amplifiers at once. RunCli is the whole
// program but for the process around it (main.cpp), so that tests run it in process against
// virtual amplifiers, with their own lock, history and streams.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bootloader_roster.h"
#include "bridge_api.h"
#include "exit_status.h"

namespace jx::update {

// Exit statuses, those of every command-line program (exit_status.h).
using cli::kExitBadImage;
using cli::kExitDone;
using cli::kExitFailed;
using cli::kExitLocked;
using cli::kExitNoAmplifier;
using cli::kExitStopped;
using cli::kExitUsage;

struct CliEnvironment {
  jx::amplifier::BridgeApi api;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool terminal = false;                    // the output is a terminal: progress bars in place
  std::function<int()> columns;             // its width, asked at each redraw; empty: 80
  std::filesystem::path lockFile;           // empty: the window's (InstanceLock::DefaultPath)
  std::filesystem::path historyFile;        // empty: the window's (UpdateHistory::DefaultFile)
  const std::atomic<bool>* stop = nullptr;  // set by Ctrl+C: stop watching
  // Told which amplifiers are in their bootloader, for the summary of a stop at once; may
  // be null. `program` is how the finishing command names this program.
  BootloaderRoster* roster = nullptr;
  std::string program = "jx740-update";
  std::chrono::milliseconds returnWait{std::chrono::seconds{30}};
};

// The usage text, as printed for --help. A usage error is one line that points to --help.
const char* UsageText();

// Runs the command line `args` (without the program name); returns the exit status.
int RunCli(const std::vector<std::string>& args, const CliEnvironment& environment);

}  // namespace jx::update
