/*
 * Runs the `usb` subcommand: it turns its words into amplifier options, an optional state path and
 * a program, plugs those amplifiers into a Simulator built on a UsbBus, and serves the control
 * socket in the bus directory while the program runs. The program is spawned with this process's
 * environment plus the bus's variables, and with the signal mask the caller had before SIGINT,
 * SIGTERM, SIGHUP and SIGCHLD were blocked. Those signals are then taken one at a time with
 * sigwait. Stop signals are passed on to the child. SIGCHLD ends the wait once the child is
 * reaped, and its exit status becomes the result.
 */
#include "usb_command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "control_commands.h"
#include "control_server.h"
#include "simulator.h"
#include "usb_bus.h"

namespace {

// Prints the message on stderr with the tool's prefix and returns `code`, so callers can fail in
// one statement; the default 1 is for runtime failures, while usage errors pass 2.
int UsbFail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "jx740-sim: %s\n", message.c_str());
  return code;
}

// The exit status of a shell for a child that ended this way.
int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    return WEXITSTATUS(waitStatus);
  }
  if (WIFSIGNALED(waitStatus)) {
    // Follows the shell convention: a child killed by SIGTERM (15) gives 128 + 15 = 143.
    return 128 + WTERMSIG(waitStatus);
  }
  // Any other state falls back to 1; waitpid without WUNTRACED does not report stopped children
  // here.
  return 1;
}

}  // namespace

// Text without a colon gives a single word, since substr(0, npos) takes the whole string. For
// example, "amp2:model=KT210,fast" becomes {"amp2", "--model", "KT210", "--fast"}.
std::vector<std::string> AmpWords(const std::string& text) {
  const std::size_t colon = text.find(':');
  std::vector<std::string> words{text.substr(0, colon)};
  if (colon == std::string::npos) {
    return words;
  }
  std::string options = text.substr(colon + 1);
  std::size_t start = 0;
  // The test uses <= so that the item after the last comma is read; that item's end is size(), so
  // start becomes size() + 1 and the loop stops. Empty items from "a,,b" or a trailing comma are
  // skipped.
  while (start <= options.size()) {
    std::size_t end = options.find(',', start);
    if (end == std::string::npos) {
      end = options.size();
    }
    const std::string item = options.substr(start, end - start);
    if (!item.empty()) {
      const std::size_t equals = item.find('=');
      words.push_back("--" + item.substr(0, equals));
      if (equals != std::string::npos) {
        words.push_back(item.substr(equals + 1));
      }
    }
    start = end + 1;
  }
  return words;
}

int RunUsb(const std::filesystem::path& bus, const std::vector<std::string>& arguments) {
  std::vector<jxsim::AmplifierOptions> amplifiers;
  std::optional<std::filesystem::path> state;
  bool verbose = false;
  std::vector<std::string> program;
  // Only words before "--" are options. An --amp or --state with no following word is not matched
  // here and falls through to the unknown-option error.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
      program.assign(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
      break;
    }
    if (argument == "--amp" && i + 1 < arguments.size()) {
      jxsim::AmplifierOptions options;
      std::string error;
      if (!jxsim::ControlCommands::ParsePlug(AmpWords(arguments[++i]), &options, &error)) {
        return UsbFail("--amp " + arguments[i] + ": " + error, 2);
      }
      if (options.firmwareHexFile) {
        // Resolved against the directory the command was started in.
        options.firmwareHexFile = std::filesystem::absolute(*options.firmwareHexFile);
      }
      amplifiers.push_back(options);
    } else if (argument == "--state" && i + 1 < arguments.size()) {
      state = std::filesystem::absolute(arguments[++i]);
    } else if (argument == "--verbose") {
      verbose = true;
    } else {
      return UsbFail("unknown usb option '" + argument + "' (see --help)", 2);
    }
  }
  if (program.empty()) {
    return UsbFail("usb needs a program to run after --", 2);
  }
  if (amplifiers.empty()) {
    amplifiers.emplace_back();  // amp1, KT260
  }
  // An existing directory is accepted as it is; mode 0700 applies only when the directory is
  // created here.
  if (::mkdir(bus.c_str(), 0700) != 0 && errno != EEXIST) {
    return UsbFail("cannot create bus directory " + bus.string() + ": " + std::strerror(errno));
  }
  // Signals are taken by sigwait below: the end of the program, and the stop signals, which
  // go on to the program so that it ends as it would without us.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
    sigaddset(&signals, signal);
  }
  sigset_t previous;
  // Blocked before the control server and simulator are set up, so threads created after this
  // inherit the mask and these signals stay pending for sigwait. `previous` keeps the caller's
  // mask for the child.
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  ::signal(SIGPIPE, SIG_IGN);

  jxsim::ControlServer control;
  std::string error;
  if (!control.Bind(bus, &error)) {
    return UsbFail(error + " (give another --bus)");
  }
  int status = 1;
  try {
    auto face = std::make_unique<jxsim::UsbBus>();
    // Read before `face` is moved into the simulator, while the pointer is still valid.
    const auto environment = face->Environment();
    jxsim::Simulator simulator(std::move(face), state);
    std::mutex printMutex;
    simulator.SetEventSink(
        [&printMutex, verbose](const std::string& line) {
          if (!verbose) {
            return;
          }
          std::lock_guard lock(printMutex);
          std::fprintf(stderr, "jx740-sim: %s\n", line.c_str());
        },
        verbose);
    for (const jxsim::AmplifierOptions& options : amplifiers) {
      if (!simulator.Plug(options, &error)) {
        return UsbFail("cannot plug in " + options.name + ": " + error);
      }
    }
    jxsim::ControlCommands commands(simulator);
    // The handler refers to `commands`, which refers to `simulator`, so the server must be stopped
    // before these leave the try block's scope.
    control.Start([&commands](const std::vector<std::string>& request, std::string* reply) {
      return commands.Execute(request, reply);
    });

    // The program's environment: ours, with the bus's variables in place of any it had.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string text = *variable;
      const std::string name = text.substr(0, text.find('='));
      bool replaced = false;
      // A variable of ours is dropped when the bus defines the same name, and it is kept
      // otherwise; the bus's own definitions are appended after the loop.
      for (const auto& [key, value] : environment) {
        replaced = replaced || key == name;
      }
      if (!replaced) {
        variables.push_back(text);
      }
    }
    for (const auto& [key, value] : environment) {
      variables.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
      // envp points into the strings of `variables`, so those strings must stay alive and
      // unchanged until posix_spawnp returns.
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& word : program) {
      argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // The child gets back the caller's mask, and SIGPIPE goes back to its default action, because
    // an ignored disposition would otherwise survive exec.
    posix_spawnattr_setsigmask(&attributes, &previous);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int spawned =
        ::posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
      control.Stop();
      // 127 matches the shell's status for a command that cannot be run.
      return UsbFail("cannot run " + program[0] + ": " + std::strerror(spawned), 127);
    }
    for (;;) {
      int signal = 0;
      sigwait(&signals, &signal);
      if (signal != SIGCHLD) {
        ::kill(child, signal);
        continue;
      }
      int waitStatus = 0;
      // WNOHANG makes a SIGCHLD that did not come from this child's exit loop back to sigwait
      // instead of blocking here.
      const pid_t ended = ::waitpid(child, &waitStatus, WNOHANG);
      if (ended == child) {
        status = StatusOf(waitStatus);
        break;
      }
    }
    // Stopped before the simulator and commands are destroyed at the end of the try block.
    control.Stop();
  } catch (const std::exception& e) {
    return UsbFail(e.what());
  }
  return status;
}
