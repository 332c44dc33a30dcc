/*
 * Runs each jx740-ctl command against one amplifier or, for load, against several. Open chooses
 * the route. When a console holds the amplifier asked for, or none was named, the Target takes the
 * ConsoleClient and all reads and writes go over the bus. Otherwise the amplifiers are scanned and
 * the chosen one is opened directly through the bridge. ReadDesk then gets the whole state on
 * either route. Fail writes each failure to err as one Printable line and returns the exit status,
 * so a command can return it at once.
 */
#include "ctl_commands.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "amplifier_scan.h"
#include "configuration_reader.h"
#include "configuration_writer.h"
#include "console_client.h"
#include "ctl_output.h"
#include "diagnostics.h"
#include "direct_amplifier.h"
#include "printable.h"
#include "safe_save.h"
#include "set_arguments.h"

namespace jx::ctl {

using namespace jx::amplifier;

using namespace jx::desk;

using jx::cli::Printable;
using jx::desk_link::DirectAmplifier;

// Returns `status` unchanged, so a caller can write return Fail(...); the text is escaped because
// it may hold a link name or path from outside.
int Ctl::Fail(int status, const std::string& text) {
  *m_env.err << "jx740-ctl: " << Printable(text) << "\n";
  return status;
}

// Returns nullopt when `target` is ready, and an exit status when not. With an empty link, the
// console's amplifier comes first, then the first port the scan found.
std::optional<int> Ctl::Open(const std::string& link, Target& target) {
  if (std::unique_ptr<ConsoleClient> console = Console()) {
    // A console that holds some other amplifier than the one named is passed over, and that
    // amplifier is looked for by scanning.
    if (link.empty() || console->LinkName() == link) {
      JX_DIAG(jx::diag::kCtl,
              "through the console, which holds " << Printable(console->LinkName()));
      target.identity = console->Identity();
      target.console = std::move(console);
      return std::nullopt;
    }
  }
  const AmplifierScan scan = ScanAmplifiers(m_env.bridge);
  JX_DIAG(jx::diag::kCtl, "scan: " << scan.ports.size() << " amplifier(s) to open, "
                                   << scan.unreachable.size() << " out of reach");
  // -1 when there are no ports or no such link; an empty link takes index 0.
  int index = link.empty() ? (scan.ports.empty() ? -1 : 0) : scan.Find(link);
  if (index < 0) {
    // With no link named, the first unreachable amplifier explains why nothing could be opened;
    // with a link, only that link's entry counts.
    const UnreachableAmplifier* unreachable =
        link.empty() ? (scan.unreachable.empty() ? nullptr : &scan.unreachable.front())
                     : scan.FindUnreachable(link);
    // An amplifier that is attached but out of reach is a failure with status 1, not "no amplifier
    // found" with status 3.
    if (unreachable != nullptr) {
      return Fail(kExitFailed, UnreachableText(*unreachable));
    }
    return Fail(kExitNoAmplifier,
                link.empty() ? "no amplifier found" : "no amplifier " + link + " found");
  }
  target.direct = std::make_unique<DirectAmplifier>(m_env.bridge);
  if (!target.direct->Open(scan.ports, index)) {
    return Fail(kExitFailed,
                "amplifier " +
                    std::string(Text(scan.ports[static_cast<std::size_t>(index)].linkName)) +
                    " could not be opened");
  }
  target.identity = target.direct->Identity();
  JX_DIAG(jx::diag::kCtl, "opened " << Printable(Text(target.identity.linkName)) << " itself");
  return std::nullopt;
}

std::optional<DeskState> Ctl::ReadDesk(Target& target) {
  // On the console route the desk comes from the console. On the direct route the amplifier is
  // asked for its whole state first, and its Desk is returned only after that succeeded.
  if (target.console) {
    std::optional<DeskState> desk = target.console->Desk();
    if (!desk) {
      // Fail's status is dropped here; on nullopt, each caller returns kExitFailed itself.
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
  // Looked for before the scan, so an amplifier the console holds can be listed with the console's
  // identity and holder.
  std::unique_ptr<ConsoleClient> console = Console();
  const AmplifierScan scan = ScanAmplifiers(m_env.bridge);
  for (std::size_t index = 0; index < scan.ports.size(); ++index) {
    DirectAmplifier amplifier(m_env.bridge);
    ListedAmplifier entry{scan.ports[index], {}};
    // An amplifier that does not open is still listed, with only what the scan gave for it.
    if (amplifier.Open(scan.ports, static_cast<int>(index))) {
      entry.identity = amplifier.Identity();
    }
    listed.push_back(entry);
  }
  for (const UnreachableAmplifier& unreachable : scan.unreachable) {
    ListedAmplifier entry;
    SetText(entry.identity.linkName, unreachable.link);
    // The console holds it, so its identity comes from the console and the holder is named. Any
    // other amplifier is listed with the reason it is out of reach.
    if (console && console->LinkName() == unreachable.link) {
      entry.identity = console->Identity();
      entry.holder = "Korvane";
    } else {
      entry.holder = UnreachableText(unreachable);
    }
    listed.push_back(entry);
  }
  // JSON is printed even for an empty list; the returned status still tells that none was found.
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
  const std::optional<DeskState> desk = ReadDesk(target);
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

namespace {

// The change with the value the control holds on `desk`, for telling what a toggle did.
DeskChange Resolved(const DeskChange& change, const DeskState& desk) {
  // For a mute or Bypass, the value becomes the one the desk now holds, so a toggle prints as on
  // or off; any other control keeps the value asked for.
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

}  // namespace

int Ctl::Set(const Options& options) {
  if (options.words.empty()) {
    return Fail(kExitUsage, "set needs a control and a value (see --help)");
  }
  // The words are checked before any amplifier is looked for, names aside.
  const DeskNames anyModel = NamesFor("");
  // A first parse, with the names of no model, catches a malformed line before any amplifier is
  // opened. Only errors beginning "no input" or "no output" are let through, since a channel name
  // may be known only to the opened amplifier's model.
  SetParse parse = ParseSet(options.words, anyModel);
  if (!parse.change && parse.error.rfind("no input", 0) != 0 &&
      parse.error.rfind("no output", 0) != 0) {
    return Fail(kExitUsage, parse.error);
  }
  Target target;
  if (std::optional<int> status = Open(options.devices.empty() ? "" : options.devices[0], target)) {
    return *status;
  }
  // The parse that counts, with the opened model's own channel names.
  const DeskNames names = NamesFor(target.identity.identity.modelName);
  parse = ParseSet(options.words, names);
  if (!parse.change) {
    return Fail(kExitUsage, parse.error);
  }
  const DeskChange change = *parse.change;
  std::optional<DeskState> after;
  if (target.console) {
    std::string error;
    if (!target.console->Set(change, error)) {
      return Fail(kExitFailed, error);
    }
    after = target.console->Desk();
  } else {
    // The whole desk is read before Apply; Desk() afterwards gives the state printed below.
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

namespace {

// `path` made absolute for the console, which runs in another folder: the working folder put
// in front as the kernel would walk it, nothing cleaned (through a link, "x/.." is not the
// folder that holds "x") and the bytes kept as they are (a name need not be UTF-8). As it
// was when the working folder cannot be told (gone, too long): the console refuses a path
// that is not absolute.
std::string Absolute(const std::string& path) {
  // A path that is already absolute is returned as it is.
  if (!path.empty() && path.front() == '/') {
    return path;
  }
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) {
    return path;
  }
  // native() keeps the folder's bytes. A slash is added unless the folder already ends in one, so
  // "/" with "a.jxcx" gives "/a.jxcx" and "/home/x" gives "/home/x/a.jxcx".
  std::string absolute = folder.native();
  if (absolute.empty() || absolute.back() != '/') {
    absolute += '/';
  }
  return absolute + path;
}

}  // namespace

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
    // The console writes the file itself, so it must get a path that does not depend on this
    // program's working folder.
    const std::string failure = target.console->Save(Absolute(path));
    return failure.empty() ? kExitDone : Fail(kExitFailed, path + ": " + failure);
  }
  const std::optional<DeskState> desk = ReadDesk(target);
  if (!desk) {
    return kExitFailed;
  }
  // On the direct route, the desk read here is written as configuration text through
  // SaveFileSafely.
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
  // The file is read and checked before any amplifier is looked for, so a bad file fails without
  // touching one.
  const LoadOutcome outcome = reader.ReadFile(path);
  if (outcome != LoadOutcome::kLoaded) {
    return Fail(kExitFailed, path + ": " + LoadFailureText(outcome));
  }
  const StagedConfiguration staged = reader.Staged();

  std::unique_ptr<ConsoleClient> console = Console();
  std::vector<std::string> links = options.devices;
  AmplifierScan scan;
  // The scan is skipped only when there is no --all and exactly one --device names the console's
  // amplifier; every other case may need the ports.
  const bool needScan = options.all || links.empty() || !console || links.size() > 1 ||
                        links[0] != console->LinkName();
  if (needScan) {
    scan = ScanAmplifiers(m_env.bridge);
  }
  // With --all: every scanned port, then the console's amplifier, then each unreachable one the
  // console does not hold.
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
    // Without --device: the console's amplifier, else the first port, else the reason the first
    // unreachable one cannot be used.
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
  // One task per directly reached amplifier, each with its own DirectAmplifier on its own thread.
  // Each task copies `link` and only reads `scan` and `staged`.
  std::vector<std::future<Result>> direct;
  std::optional<Result> viaConsole;
  for (const std::string& link : links) {
    if (console && link == console->LinkName()) {
      continue;
    }
    // `scan` and `staged` are captured by reference; they outlive the tasks because each future is
    // waited on below before the function returns.
    direct.push_back(std::async(std::launch::async, [this, &scan, &staged, link]() -> Result {
      const int index = scan.Find(link);
      if (index < 0) {
        const UnreachableAmplifier* unreachable = scan.FindUnreachable(link);
        return unreachable ? Result{link, UnreachableText(*unreachable), kExitFailed}
                           : Result{link, "no amplifier " + link + " found", kExitNoAmplifier};
      }
      DirectAmplifier amplifier(m_env.bridge);
      if (!amplifier.Open(scan.ports, index)) {
        return {link, "amplifier " + link + " could not be opened", kExitFailed};
      }
      // The count of commands the amplifier did not confirm; 0 means it confirmed them all.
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
  // The console's load runs on this thread while the direct tasks run.
  if (console && std::find(links.begin(), links.end(), console->LinkName()) != links.end()) {
    const std::string failure = console->Load(Absolute(path));
    viaConsole = Result{console->LinkName(),
                        failure.empty() ? "" : "amplifier " + console->LinkName() + ": " + failure,
                        failure.empty() ? kExitDone : kExitFailed};
  }
  std::vector<Result> results;
  // get() blocks until each task ends; the results keep the order of `links`, with the console's
  // result last.
  for (std::future<Result>& future : direct) {
    results.push_back(future.get());
  }
  if (viaConsole) {
    results.push_back(*viaConsole);
  }
  int status = kExitDone;
  for (const Result& result : results) {
    // Success is printed only when several amplifiers were asked for; a single one succeeds
    // silently.
    if (result.status == kExitDone) {
      if (links.size() > 1) {
        *m_env.out << Printable(result.link) << ": loaded\n";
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
  const std::optional<DeskState> desk = ReadDesk(target);
  if (!desk) {
    return kExitFailed;
  }
  // What the amplifier would hold after loading the file: controls the file leaves out are
  // not compared.
  DeskRecorder expected;
  // The expected desk starts as the amplifier's own, and applying the staged file to it changes
  // only what the file holds. The callback, which would send each command, does nothing.
  expected.Assume(*desk);
  ApplyConfiguration(reader.Staged(), expected, [](jx::CommandCode, char, const std::string&) {});
  const std::vector<std::string> lines =
      DifferenceLines(*desk, expected.Desk(), NamesFor(target.identity.identity.modelName));
  for (const std::string& line : lines) {
    *m_env.out << line << "\n";
  }
  // No lines means the amplifier agrees with the file and the status is 0; any line gives 1.
  return lines.empty() ? kExitDone : kExitFailed;
}

int Ctl::Watch(const Options& options) {
  Target target;
  if (std::optional<int> status = Open(options.devices.empty() ? "" : options.devices[0], target)) {
    return *status;
  }
  const DeskNames names = NamesFor(target.identity.identity.modelName);
  const auto print = [&](const DeskChange& change) {
    if (options.json) {
      *m_env.out << JsonLine(ChangeJson(change)) << "\n";
    } else {
      *m_env.out << ControlText(change, names) << "\n";
    }
    // Flushed after each change, so a reader at the other end of a pipe sees it at once.
    m_env.out->flush();
  };
  // Without a stop flag in the environment, nothing stops the watch from this side; the console
  // route still ends when the console leaves the bus.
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

}  // namespace jx::ctl
