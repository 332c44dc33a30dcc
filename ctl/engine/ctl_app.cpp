#include "ctl_app.h"

#include <QJsonArray>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "amplifier_scan.h"
#include "configuration_reader.h"
#include "configuration_writer.h"
#include "console_client.h"
#include "ctl_output.h"
#include "direct_amplifier.h"
#include "printable.h"
#include "safe_save.h"
#include "set_arguments.h"

namespace korvane::ctl {

namespace {

constexpr const char* kUsage =
    "Usage: jx740-ctl COMMAND [OPTIONS]\n"
    "Every control of a JX740-family amplifier from the command line.\n"
    "\n"
    "Commands:\n"
    "  list [--json]                   the amplifiers found: link name, model, firmware\n"
    "                                  version and date, hardware revision\n"
    "  get [--device LINK] [--json]    the amplifier's whole state: inputs and outputs\n"
    "                                  (level in dB, mute), Bypass and the five bands\n"
    "  set [--device LINK] CONTROL VALUE...\n"
    "                                  change one control (see Examples): channels by\n"
    "                                  number (1 to 6) or by the name the console shows;\n"
    "                                  levels in dB as the console's faders give them\n"
    "  save [--device LINK] FILE       save the amplifier's settings as a .jxcx file\n"
    "  load FILE [--device LINK]... [--all]\n"
    "                                  send a .jxcx file to one amplifier, to each one\n"
    "                                  named, or to all of them at once\n"
    "  diff FILE [--device LINK]       one line for each control where the amplifier\n"
    "                                  differs from the file\n"
    "  watch [--device LINK] [--json]  print each change until Ctrl+C\n"
    "\n"
    "Options:\n"
    "  --device LINK   the amplifier with this link name (as list shows it); without it,\n"
    "                  the one Korvane is connected to, else the first one found\n"
    "  --all           (load) every amplifier found\n"
    "  --json          machine-readable output with stable keys\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "While Korvane is connected to the amplifier, jx740-ctl works through it: the console's\n"
    "desk moves and the console sends the commands. A command counts only when the\n"
    "amplifier confirms it.\n"
    "\n"
    "Examples:\n"
    "  jx740-ctl set input 3 level -12\n"
    "  jx740-ctl set input 3 mute toggle\n"
    "  jx740-ctl set output 2 mute on\n"
    "  jx740-ctl set band 250 +4\n"
    "  jx740-ctl set bypass off\n"
    "  jx740-ctl set tone reset\n"
    "  jx740-ctl load venue.jxcx --all\n"
    "\n"
    "Exit status: 0 done (diff: the amplifier agrees with the file), 1 failed or not\n"
    "confirmed (diff: they differ), 2 the command line is wrong, 3 no amplifier found.\n";

struct Options {
  std::string command;
  std::vector<std::string> devices;
  bool all = false;
  bool json = false;
  std::vector<std::string> words;  // FILE, or the set command's words
};

class Ctl {
 public:
  explicit Ctl(const CtlEnvironment& environment) : m_env(environment) {}

  int Run(const Options& options);

 private:
  // The amplifier one command works on: through the console, or opened here.
  struct Target {
    std::unique_ptr<ConsoleClient> console;
    std::unique_ptr<DirectAmplifier> direct;
    PortInfo identity;
  };

  // Messages carry file and link names from the command line and texts from amplifiers:
  // escaped, so that none can move the cursor or retitle the terminal.
  int Fail(int status, const std::string& text) {
    *m_env.err << "jx740-ctl: " << jx::Printable(text) << "\n";
    return status;
  }
  std::unique_ptr<ConsoleClient> Console() {
    return m_env.useConsole ? ConsoleClient::Find() : nullptr;
  }
  // Finds and opens the asked amplifier (empty: the default); a status when it cannot.
  std::optional<int> Open(const std::string& link, Target& target);
  std::optional<DeskSettings> ReadDesk(Target& target);

  int List(const Options& options);
  int Get(const Options& options);
  int Set(const Options& options);
  int Save(const Options& options);
  int Load(const Options& options);
  int Diff(const Options& options);
  int Watch(const Options& options);

  const CtlEnvironment& m_env;
};

std::optional<int> Ctl::Open(const std::string& link, Target& target) {
  if (std::unique_ptr<ConsoleClient> console = Console()) {
    if (link.empty() || console->LinkName() == link) {
      target.identity = console->Identity();
      target.console = std::move(console);
      return std::nullopt;
    }
  }
  const AmplifierScan scan = ScanAmplifiers();
  int index = link.empty() ? (scan.ports.empty() ? -1 : 0) : scan.Find(link);
  if (index < 0) {
    const UnreachableAmplifier* unreachable =
        link.empty() ? (scan.unreachable.empty() ? nullptr : &scan.unreachable.front())
                     : scan.FindUnreachable(link);
    if (unreachable != nullptr) {
      return Fail(kExitFailed, UnreachableText(*unreachable));
    }
    return Fail(kExitNoAmplifier,
                link.empty() ? "no amplifier found" : "no amplifier " + link + " found");
  }
  target.direct = std::make_unique<DirectAmplifier>();
  if (!target.direct->Open(scan.ports, index)) {
    return Fail(kExitFailed,
                "amplifier " +
                    std::string(Text(scan.ports[static_cast<std::size_t>(index)].linkName)) +
                    " could not be opened");
  }
  target.identity = target.direct->Identity();
  return std::nullopt;
}

std::optional<DeskSettings> Ctl::ReadDesk(Target& target) {
  if (target.console) {
    std::optional<DeskSettings> desk = target.console->Desk();
    if (!desk) {
      Fail(kExitFailed, "the console did not tell its desk");
    }
    return desk;
  }
  if (!target.direct->ReadDesk()) {
    Fail(kExitFailed, "amplifier " + std::string(Text(target.identity.linkName)) +
                          " did not report its whole state");
    return std::nullopt;
  }
  return target.direct->Desk();
}

int Ctl::List(const Options& options) {
  std::vector<ListedAmplifier> listed;
  std::unique_ptr<ConsoleClient> console = Console();
  const AmplifierScan scan = ScanAmplifiers();
  for (std::size_t index = 0; index < scan.ports.size(); ++index) {
    DirectAmplifier amplifier;
    ListedAmplifier entry{scan.ports[index], {}};
    if (amplifier.Open(scan.ports, static_cast<int>(index))) {
      entry.identity = amplifier.Identity();
    }
    listed.push_back(entry);
  }
  for (const UnreachableAmplifier& unreachable : scan.unreachable) {
    ListedAmplifier entry;
    SetText(entry.identity.linkName, unreachable.link);
    if (console && console->LinkName() == unreachable.link) {
      entry.identity = console->Identity();
      entry.holder = "Korvane";
    } else {
      entry.holder = UnreachableText(unreachable);
    }
    listed.push_back(entry);
  }
  if (options.json) {
    *m_env.out << JsonLine(ListJson(listed)) << "\n";
  } else if (listed.empty()) {
    return Fail(kExitNoAmplifier, "no amplifier found");
  } else {
    *m_env.out << ListText(listed);
  }
  return listed.empty() ? kExitNoAmplifier : kExitDone;
}

int Ctl::Get(const Options& options) {
  Target target;
  if (std::optional<int> status = Open(options.devices.empty() ? "" : options.devices[0], target)) {
    return *status;
  }
  const std::optional<DeskSettings> desk = ReadDesk(target);
  if (!desk) {
    return kExitFailed;
  }
  if (options.json) {
    *m_env.out << JsonLine(StateJson(target.identity, *desk)) << "\n";
  } else {
    *m_env.out << StateText(target.identity, *desk);
  }
  return kExitDone;
}

// The change with the value the control holds on `desk`, for telling what a toggle did.
DeskChange Resolved(const DeskChange& change, const DeskSettings& desk) {
  const auto index = static_cast<std::size_t>(change.index);
  DeskChange resolved = change;
  switch (change.control) {
    case DeskControl::InputMute:
      resolved.value = desk.inputs[index].muted ? kBoxOn : kBoxOff;
      break;
    case DeskControl::OutputMute:
      resolved.value = desk.outputs[index].muted ? kBoxOn : kBoxOff;
      break;
    case DeskControl::Bypass:
      resolved.value = desk.bypass ? kBoxOn : kBoxOff;
      break;
    default:
      break;
  }
  return resolved;
}

int Ctl::Set(const Options& options) {
  if (options.words.empty()) {
    return Fail(kExitUsage, "set needs a control and a value (see --help)");
  }
  // The words are checked before any amplifier is looked for, names aside.
  const DeskNames anyModel = NamesFor(PortInfo{});
  SetParse parse = ParseSet(options.words, anyModel);
  if (!parse.change && parse.error.rfind("no input", 0) != 0 &&
      parse.error.rfind("no output", 0) != 0) {
    return Fail(kExitUsage, parse.error);
  }
  Target target;
  if (std::optional<int> status = Open(options.devices.empty() ? "" : options.devices[0], target)) {
    return *status;
  }
  const DeskNames names = NamesFor(target.identity);
  parse = ParseSet(options.words, names);
  if (!parse.change) {
    return Fail(kExitUsage, parse.error);
  }
  const DeskChange change = *parse.change;
  std::optional<DeskSettings> after;
  if (target.console) {
    std::string error;
    if (!target.console->Set(change, error)) {
      return Fail(kExitFailed, error);
    }
    after = target.console->Desk();
  } else {
    if (!ReadDesk(target)) {
      return kExitFailed;
    }
    if (!target.direct->Apply(change)) {
      return Fail(kExitFailed, "amplifier " + std::string(Text(target.identity.linkName)) +
                                   " did not confirm " + ControlText(change, names));
    }
    after = target.direct->Desk();
  }
  *m_env.out << ControlText(after ? Resolved(change, *after) : change, names) << "\n";
  return kExitDone;
}

// `path` made absolute for the console, which runs in another folder: the working folder put
// in front as the kernel would walk it, nothing cleaned (through a link, "x/.." is not the
// folder that holds "x") and the bytes kept as they are (a name need not be UTF-8). As it
// was when the working folder cannot be told (gone, too long): the console refuses a path
// that is not absolute.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') {
    return path;
  }
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) {
    return path;
  }
  std::string absolute = folder.native();
  if (absolute.empty() || absolute.back() != '/') {
    absolute += '/';
  }
  return absolute + path;
}

int Ctl::Save(const Options& options) {
  if (options.words.size() != 1) {
    return Fail(kExitUsage, "save needs one FILE");
  }
  Target target;
  if (std::optional<int> status = Open(options.devices.empty() ? "" : options.devices[0], target)) {
    return *status;
  }
  const std::string& path = options.words[0];
  if (target.console) {
    const std::string failure = target.console->Save(Absolute(path));
    return failure.empty() ? kExitDone : Fail(kExitFailed, path + ": " + failure);
  }
  const std::optional<DeskSettings> desk = ReadDesk(target);
  if (!desk) {
    return kExitFailed;
  }
  const jxsave::SaveOutcome outcome = jxsave::SaveFileSafely(path, ConfigurationText(*desk));
  return outcome.saved ? kExitDone : Fail(kExitFailed, path + ": " + outcome.failure);
}

int Ctl::Load(const Options& options) {
  if (options.words.size() != 1) {
    return Fail(kExitUsage, "load needs one FILE");
  }
  if (options.all && !options.devices.empty()) {
    return Fail(kExitUsage, "load takes --device or --all, not both");
  }
  const std::string& path = options.words[0];
  ConfigurationReader reader;
  const LoadOutcome outcome = reader.ReadFile(path);
  if (outcome != LoadOutcome::kLoaded) {
    return Fail(kExitFailed, path + ": " + LoadFailureText(outcome));
  }
  const StagedConfiguration staged = reader.Staged();

  std::unique_ptr<ConsoleClient> console = Console();
  std::vector<std::string> links = options.devices;
  AmplifierScan scan;
  const bool needScan = options.all || links.empty() || !console || links.size() > 1 ||
                        links[0] != console->LinkName();
  if (needScan) {
    scan = ScanAmplifiers();
  }
  if (options.all) {
    for (const PortInfo& port : scan.ports) {
      links.emplace_back(Text(port.linkName));
    }
    if (console) {
      links.push_back(console->LinkName());
    }
    for (const UnreachableAmplifier& unreachable : scan.unreachable) {
      if (!console || unreachable.link != console->LinkName()) {
        links.push_back(unreachable.link);
      }
    }
  } else if (links.empty()) {
    if (console) {
      links.push_back(console->LinkName());
    } else if (!scan.ports.empty()) {
      links.emplace_back(Text(scan.ports.front().linkName));
    } else if (!scan.unreachable.empty()) {
      return Fail(kExitFailed, UnreachableText(scan.unreachable.front()));
    }
  }
  if (links.empty()) {
    return Fail(kExitNoAmplifier, "no amplifier found");
  }

  // Every amplifier on its own connection at once; the console's through the console.
  struct Result {
    std::string link;
    std::string failure;
    int status = kExitDone;
  };
  std::vector<std::future<Result>> direct;
  std::optional<Result> viaConsole;
  for (const std::string& link : links) {
    if (console && link == console->LinkName()) {
      continue;
    }
    direct.push_back(std::async(std::launch::async, [&scan, &staged, link]() -> Result {
      const int index = scan.Find(link);
      if (index < 0) {
        const UnreachableAmplifier* unreachable = scan.FindUnreachable(link);
        return unreachable ? Result{link, UnreachableText(*unreachable), kExitFailed}
                           : Result{link, "no amplifier " + link + " found", kExitNoAmplifier};
      }
      DirectAmplifier amplifier;
      if (!amplifier.Open(scan.ports, index)) {
        return {link, "amplifier " + link + " could not be opened", kExitFailed};
      }
      const int unconfirmed = amplifier.Load(staged);
      if (unconfirmed > 0) {
        return {link,
                "amplifier " + link + " did not confirm " + std::to_string(unconfirmed) +
                    (unconfirmed == 1 ? " command" : " commands"),
                kExitFailed};
      }
      return {link, {}, kExitDone};
    }));
  }
  if (console && std::find(links.begin(), links.end(), console->LinkName()) != links.end()) {
    const std::string failure = console->Load(Absolute(path));
    viaConsole = Result{console->LinkName(),
                        failure.empty() ? "" : "amplifier " + console->LinkName() + ": " + failure,
                        failure.empty() ? kExitDone : kExitFailed};
  }
  std::vector<Result> results;
  for (std::future<Result>& future : direct) {
    results.push_back(future.get());
  }
  if (viaConsole) {
    results.push_back(*viaConsole);
  }
  int status = kExitDone;
  for (const Result& result : results) {
    if (result.status == kExitDone) {
      if (links.size() > 1) {
        *m_env.out << jx::Printable(result.link) << ": loaded\n";
      }
      continue;
    }
    Fail(result.status, result.failure);
    // One amplifier not found among several is a failure of the whole, not "none found".
    status = links.size() > 1 ? kExitFailed : result.status;
  }
  return status;
}

int Ctl::Diff(const Options& options) {
  if (options.words.size() != 1) {
    return Fail(kExitUsage, "diff needs one FILE");
  }
  const std::string& path = options.words[0];
  ConfigurationReader reader;
  const LoadOutcome outcome = reader.ReadFile(path);
  if (outcome != LoadOutcome::kLoaded) {
    return Fail(kExitFailed, path + ": " + LoadFailureText(outcome));
  }
  Target target;
  if (std::optional<int> status = Open(options.devices.empty() ? "" : options.devices[0], target)) {
    return *status;
  }
  const std::optional<DeskSettings> desk = ReadDesk(target);
  if (!desk) {
    return kExitFailed;
  }
  // What the amplifier would hold after loading the file: controls the file leaves out are
  // not compared.
  DeskRecorder expected;
  expected.Assume(*desk);
  ApplyConfiguration(reader.Staged(), expected, [](jx::CommandCode, char, const std::string&) {});
  const std::vector<std::string> lines =
      DifferenceLines(*desk, expected.Desk(), NamesFor(target.identity));
  for (const std::string& line : lines) {
    *m_env.out << line << "\n";
  }
  return lines.empty() ? kExitDone : kExitFailed;
}

int Ctl::Watch(const Options& options) {
  Target target;
  if (std::optional<int> status = Open(options.devices.empty() ? "" : options.devices[0], target)) {
    return *status;
  }
  const DeskNames names = NamesFor(target.identity);
  const auto print = [&](const DeskChange& change) {
    if (options.json) {
      *m_env.out << JsonLine(ChangeJson(change)) << "\n";
    } else {
      *m_env.out << ControlText(change, names) << "\n";
    }
    m_env.out->flush();
  };
  static const std::atomic<bool> kNever{false};
  const std::atomic<bool>& stop = m_env.stop ? *m_env.stop : kNever;
  if (target.console) {
    target.console->Watch(stop, print);
  } else {
    // The desk as it stands first, so that only changes are printed.
    if (!ReadDesk(target)) {
      return kExitFailed;
    }
    target.direct->Watch(stop, print);
  }
  return kExitDone;
}

int Ctl::Run(const Options& options) {
  if (options.command == "list") {
    return List(options);
  }
  if (options.command == "get") {
    return Get(options);
  }
  if (options.command == "set") {
    return Set(options);
  }
  if (options.command == "save") {
    return Save(options);
  }
  if (options.command == "load") {
    return Load(options);
  }
  if (options.command == "diff") {
    return Diff(options);
  }
  return Watch(options);
}

}  // namespace

const char* UsageText() {
  return kUsage;
}

int RunCtl(const std::vector<std::string>& args, const CtlEnvironment& environment) {
  const auto usage = [&](const std::string& text) {
    *environment.err << "jx740-ctl: " << jx::Printable(text) << " (see jx740-ctl --help)\n";
    return kExitUsage;
  };
  Options options;
  bool wordsOnly = false;
  for (std::size_t at = 0; at < args.size(); ++at) {
    const std::string& arg = args[at];
    if (!wordsOnly && (arg == "-h" || arg == "--help")) {
      *environment.out << kUsage;
      return kExitDone;
    }
    if (!wordsOnly && arg == "--version") {
      *environment.out << "jx740-ctl " << JX_VERSION << "\n";
      return kExitDone;
    }
    if (!wordsOnly && arg == "--") {
      wordsOnly = true;
    } else if (!wordsOnly && (arg == "--device" || arg.rfind("--device=", 0) == 0)) {
      std::string link;
      if (arg == "--device") {
        if (at + 1 >= args.size()) {
          return usage("--device needs a link name");
        }
        link = args[++at];
      } else {
        link = arg.substr(9);
      }
      if (link.empty()) {
        return usage("--device needs a link name");
      }
      options.devices.push_back(link);
    } else if (!wordsOnly && arg == "--all") {
      options.all = true;
    } else if (!wordsOnly && arg == "--json") {
      options.json = true;
    } else if (!wordsOnly && arg.size() > 1 && arg[0] == '-' &&
               !(options.command == "set" && arg.size() > 1 &&
                 (std::isdigit(static_cast<unsigned char>(arg[1])) != 0))) {
      // A negative level ("-12") is a value, not an option.
      return usage("unknown option " + arg);
    } else if (options.command.empty()) {
      options.command = arg;
    } else {
      options.words.push_back(arg);
    }
  }
  static const std::vector<std::string> kCommands{"list", "get",  "set",  "save",
                                                  "load", "diff", "watch"};
  if (options.command.empty()) {
    return usage("no command given");
  }
  if (std::find(kCommands.begin(), kCommands.end(), options.command) == kCommands.end()) {
    return usage("unknown command " + options.command);
  }
  const std::string& command = options.command;
  if (options.json && command != "list" && command != "get" && command != "watch") {
    return usage("--json goes with list, get and watch");
  }
  if (options.all && command != "load") {
    return usage("--all goes with load");
  }
  if (options.devices.size() > 1 && command != "load") {
    return usage("only load takes more than one --device");
  }
  if (!options.devices.empty() && command == "list") {
    return usage("list takes no --device");
  }
  if (!options.words.empty() && (command == "list" || command == "get" || command == "watch")) {
    return usage(command + " takes no arguments");
  }
  return Ctl(environment).Run(options);
}

}  // namespace korvane::ctl
