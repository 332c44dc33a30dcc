// jx740-sim: serves virtual amplifiers on the device bus or on an emulated USB bus, and
// drives a running server (plug, unplug, list, fault, settings) through its control socket.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "amplifier_state_store.h"
#include "bus_server.h"
#include "control_client.h"
#include "control_commands.h"
#include "control_server.h"
#include "simulator.h"
#include "usb_command.h"

namespace {

// Usage text printed by --help and -h. The defaults it states come from code not shown here.
constexpr const char* kHelp = R"(Usage:
  jx740-sim [serve] [--bus DIR] [--state DIR] [--verbose] [--no-default]
  jx740-sim plug NAME [--model M] [--version V | --hex FILE] [--device-code 0xNN]
                      [--legacy] [--link L] [--bootloader] [--fast]
  jx740-sim unplug NAME
  jx740-sim list
  jx740-sim fault NAME KIND [ARG]
  jx740-sim settings NAME
  jx740-sim usb [--amp NAME[:OPTIONS]]... [--state DIR] [--verbose] -- PROGRAM [ARGS]
  jx740-sim --help | --version

Serves virtual JX740 amplifiers on the device bus until stopped with Ctrl+C, printing a
line for every attach, detach and mode switch (--verbose: every transfer too). Without
--no-default it starts with one amplifier, amp1, model KT260, firmware 2024.06.11.0900.
The other commands talk to the server that runs on the same bus.

Options:
  --bus DIR       the bus directory (default: $JX740_BUS_DIR, else
                  $XDG_RUNTIME_DIR/jx740-bus when absolute, else /tmp/jx740-bus-<uid>);
                  yours and closed to others, named directly or by a link of yours; any command
  --state DIR     keep each amplifier's flash, settings and identity in DIR across runs
                  (without it nothing is written)
  --verbose       print every transfer
  --no-default    start without amp1

plug NAME (1 to 64 of A-Z a-z 0-9 . _ -):
  --model M        KT210, KT235, KT260 (default), RV120 or none
  --version V      firmware version, e.g. 2025.02.20.1138 (default 2024.06.11.0900)
  --hex FILE       load the firmware from an Intel HEX file instead
  --device-code N  controller code (default 0x83: 32 KB, signature page 62)
  --legacy         early firmware: answers only identity items 1 and 4
  --link L         link name (default: NAME)
  --bootloader     no valid signature: starts in bootloader mode
  --fast           no erase, write or re-enumeration delays
  --vendor ID, --product ID
                   its USB ids, four hex digits (default 10C4, EA61)
  An unplugged amplifier is plugged in again by its name alone. With --state, an
  amplifier stored under NAME comes back as stored, whatever the other options say.

usb: serves the amplifiers as USB bridge devices (vendor 10C4, product EA61 unless told
  otherwise) on an emulated USB bus and runs PROGRAM on it under umockdev's preload, until
  PROGRAM ends; exits with its status. The programs' real USB code lists, opens and talks to
  them; switching to the bootloader, restarting, unplug and plug make them leave and come
  back on their ports as real ones do. plug, unplug, list, fault and settings work as with
  serve (on the --bus directory, where the control socket is). Without --amp: amp1, KT260.
  --amp NAME[:OPTIONS]   an amplifier; OPTIONS are plug's, comma-separated, without their
                         dashes: --amp amp2:model=KT210,version=2025.02.20.1138,fast
                         (product=88AB or vendor=.... change its USB ids)
  --verbose              print every attach, detach, mode switch and transfer on stderr

fault NAME KIND [ARG], each "at" fault fires once:
  leave                  leave the bus now (until plugged in again)
  leave-at-request N     leave at bootloader request N (counted from entering it)
  leave-at-page N        leave when page N is selected
  stop                   answer nothing at all
  stop-code CODE         answer nothing to CODE (e.g. QDI; 0x03 for a bootloader request)
  late MS [--pages A[-B]] [--share P]
                         answer replies MS milliseconds late: every reply, or only
                         those to bootloader requests while page A (to B) is selected,
                         and/or P percent of them, spread evenly
  wrong-crc PAGE [--times N | --always]
                         report a wrong CRC for PAGE: once, the next N times, or
                         every time
  ignore-switch          do nothing on $SUF:3:37
  stay-in-bootloader     come back in bootloader mode after every restart
  clear                  clear every fault
)";

// Newlines and carriage returns in the message become spaces, so every error is one stderr line.
// The return value becomes the exit status: 1 by default, 2 for usage errors.
int Fail(const std::string& message, int code = 1) {
  std::string line = message;
  for (char& c : line) {
    if (c == '\n' || c == '\r')
      c = ' ';
  }
  std::fprintf(stderr, "jx740-sim: %s\n", line.c_str());
  return code;
}

// Local wall-clock time as HH:MM:SS.mmm. For example, tv_nsec 123456789 prints as .123.
std::string Timestamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                local.tm_sec, now.tv_nsec / 1000000);
  return buffer;
}

// Options are parsed first. An unknown option, or a --state with no value after it, exits with
// status 2 before anything is created.
int Serve(const std::filesystem::path& bus, const std::vector<std::string>& arguments) {
  std::optional<std::filesystem::path> state;
  bool verbose = false;
  bool withDefault = true;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--state" && i + 1 < arguments.size()) {
      // Made absolute when parsed, so later changes of working directory do not affect the state
      // path.
      state = std::filesystem::absolute(arguments[++i]);
    } else if (arguments[i] == "--verbose") {
      verbose = true;
    } else if (arguments[i] == "--no-default") {
      withDefault = false;
    } else {
      return Fail("unknown serve option '" + arguments[i] + "' (see --help)", 2);
    }
  }
  // Creates only the last path component. An existing directory, of whatever mode, is accepted
  // here.
  if (::mkdir(bus.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("cannot create bus directory " + bus.string() + ": " + std::strerror(errno));
  }
  // The signals are taken by sigwait below, never by a thread the server starts.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  // Blocked before the control server and simulator start their threads. Those threads inherit the
  // mask, so only the sigwait below ever receives these signals.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  jxsim::ControlServer control;
  std::string error;
  // The control socket is bound before any amplifier is plugged in, so a bind failure exits
  // without serving anything.
  if (!control.Bind(bus, &error)) {
    return Fail(error);
  }
  try {
    jxsim::Simulator simulator(bus, state);
    // Event lines can come from several threads. The mutex keeps each timestamped line whole and
    // flushed together.
    std::mutex printMutex;
    simulator.SetEventSink(
        [&printMutex](const std::string& line) {
          std::lock_guard lock(printMutex);
          std::printf("%s %s\n", Timestamp().c_str(), line.c_str());
          std::fflush(stdout);
        },
        verbose);
    bool defaultPresent = false;
    if (state) {
      jxsim::AmplifierStateStore store(*state);
      for (const std::string& name : store.Names()) {
        jxsim::StoredAmplifier stored;
        // Set before Load is tried, so any stored amp1, whether it loads or was left unplugged,
        // keeps the default amp1 from being added.
        defaultPresent = defaultPresent || name == "amp1";
        if (!store.Load(name, &stored, &error)) {
          Fail("skipping stored amplifier " + name + ": " + error);
          continue;
        }
        jxsim::AmplifierOptions options;
        // Only the name is filled in here. Stored amplifiers that were unplugged are loaded but
        // not plugged.
        options.name = name;
        if (stored.plugged && !simulator.Plug(options, &error)) {
          Fail("cannot plug in " + name + ": " + error);
        }
      }
    }
    if (withDefault && !defaultPresent) {
      jxsim::AmplifierOptions options;  // amp1, KT260, 2024.06.11.0900
      if (!simulator.Plug(options, &error)) {
        return Fail("cannot plug in amp1: " + error);
      }
    }
    jxsim::ControlCommands commands(simulator);
    // Commands run only after the startup plugs, so clients never see a half-filled simulator.
    control.Start([&commands](const std::vector<std::string>& request, std::string* reply) {
      return commands.Execute(request, reply);
    });
    std::printf("%s jx740-sim: serving %s (stop with Ctrl+C)\n", Timestamp().c_str(), bus.c_str());
    std::fflush(stdout);
    int signal = 0;
    // Blocks until SIGINT, SIGTERM or SIGHUP arrives. Control requests stop next, and the
    // simulator is destroyed when the try block ends.
    sigwait(&stopSignals, &signal);
    control.Stop();
    std::printf("%s jx740-sim: stopping; every amplifier leaves the bus\n", Timestamp().c_str());
    std::fflush(stdout);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}

// arguments[0] is the command. plug and fault are checked locally, so a mistake exits with status
// 2 even when no server is running.
int Client(const std::filesystem::path& bus, std::vector<std::string> arguments) {
  const std::string& command = arguments[0];
  if (command == "plug") {
    // The same checks as the server, so that mistakes are told without a server too.
    jxsim::AmplifierOptions options;
    std::string error;
    if (!jxsim::ControlCommands::ParsePlug(
            std::vector<std::string>(arguments.begin() + 1, arguments.end()), &options, &error)) {
      return Fail(error, 2);
    }
    // The server has its own working directory.
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
      if (arguments[i] == "--hex") {
        arguments[i + 1] = std::filesystem::absolute(arguments[i + 1]).string();
      }
    }
  } else if (command == "fault" && arguments.size() >= 2) {
    jxsim::AmplifierFault fault;
    std::string error;
    if (!jxsim::ControlCommands::ParseFault(
            std::vector<std::string>(arguments.begin() + 2, arguments.end()), &fault, &error)) {
      return Fail(error, 2);
    }
  } else if (command != "unplug" && command != "list" && command != "settings" &&
             command != "fault") {
    return Fail("unknown command '" + command + "' (see --help)", 2);
  }
  std::string reply;
  // On failure, reply holds the error text that is printed.
  if (!jxsim::ControlClient(bus).Request(arguments, &reply)) {
    return Fail(reply);
  }
  std::fputs(reply.c_str(), stdout);
  // Adds a final newline only when the reply is non-empty and lacks one.
  if (!reply.empty() && reply.back() != '\n')
    std::fputc('\n', stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> bus;
  // Every argument except --bus and its value is collected in order. Scanning stops at "--", and
  // everything from "--" on, including the "--" itself, is kept for usb.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") {
      // What follows is the program's own (jx740-sim usb ... -- PROGRAM ARGS).
      arguments.insert(arguments.end(), argv + i, argv + argc);
      break;
    }
    if (argument == "--help" || argument == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    // Only before a command: plug takes a --version of its own (the firmware's).
    if (argument == "--version" && arguments.empty()) {
      std::printf("jx740-sim %s\n", JX_VERSION);
      return 0;
    }
    if (argument == "--bus") {
      // An empty value or a missing value is refused. The directory is made absolute because the
      // control commands and the server may run in different working directories.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return Fail("--bus needs a directory", 2);
      }
      bus = std::filesystem::absolute(argv[++i]);
      continue;
    }
    arguments.push_back(argument);
  }
  const std::filesystem::path busDirectory = bus ? *bus : jxsim::DefaultBusDirectory();
  if (!arguments.empty() && arguments[0] == "usb") {
    return RunUsb(busDirectory, std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  }
  // An empty command line, "serve", or a first argument that is an option means serving. For
  // example, `jx740-sim --verbose` calls Serve with ["--verbose"].
  if (arguments.empty() || arguments[0] == "serve" || arguments[0].rfind("--", 0) == 0) {
    if (!arguments.empty() && arguments[0] == "serve") {
      arguments.erase(arguments.begin());
    }
    return Serve(busDirectory, arguments);
  }
  return Client(busDirectory, arguments);
}
