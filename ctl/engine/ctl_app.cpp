/*
 * Builds jx740-ctl from one table: Commands lists each command with its options, help lines and
 * the Ctl member that runs it. The help text, the parser's command table and the dispatch all read
 * from it. RunCtl parses the line and answers --help and --version. It then copies the parse into
 * an Options and checks the rules the parser does not know: empty or repeated --device, and words
 * given to commands that take none. Last it calls the command's member. A usage error is written
 * to err as one line and returns kExitUsage.
 */
#include "ctl_app.h"

#include <algorithm>
#include <string>
#include <vector>

#include "command_parser.h"
#include "ctl_commands.h"

namespace jx::ctl {

namespace {

// One command: what it is called, the options it takes, how the help shows it, and what runs
// it. The help's list of commands, the parser's table and the dispatch all come from here.
struct CommandEntry {
  const char* name;
  std::vector<const char*> options;
  // The command as the help's Commands list shows it; the two-space indent is added in Usage.
  const char* synopsis;
  const char* summary;  // lines of the help, '\n' between them
  // The Ctl member that runs the command; RunCtl calls it on a new Ctl with the parsed Options.
  int (Ctl::*run)(const Options&);
};

const std::vector<CommandEntry>& Commands() {
  // Built once, on first use; the order here is the order of the help.
  static const std::vector<CommandEntry> commands{
      {"list",
       {"json"},
       "list [--json]",
       "the amplifiers found: link name, model, firmware\n"
       "version and date, hardware revision",
       &Ctl::List},
      {"get",
       {"device", "json"},
       "get [--device LINK] [--json]",
       "the amplifier's whole state: inputs and outputs\n"
       "(level in dB, mute), Bypass and the five bands",
       &Ctl::Get},
      {"set",
       {"device"},
       "set [--device LINK] CONTROL VALUE...",
       "change one control (see Examples): channels by\n"
       "number (1 to 6) or by the name the console shows;\n"
       "levels in dB as the console's faders give them",
       &Ctl::Set},
      {"save",
       {"device"},
       "save [--device LINK] FILE",
       "save the amplifier's settings as a .jxcx file",
       &Ctl::Save},
      {"load",
       {"device", "all"},
       "load FILE [--device LINK]... [--all]",
       "send a .jxcx file to one amplifier, to each one\n"
       "named, or to all of them at once",
       &Ctl::Load},
      {"diff",
       {"device"},
       "diff FILE [--device LINK]",
       "one line for each control where the amplifier\n"
       "differs from the file",
       &Ctl::Diff},
      {"watch",
       {"device", "json"},
       "watch [--device LINK] [--json]",
       "print each change until Ctrl+C",
       &Ctl::Watch},
  };
  return commands;
}

std::string Usage() {
  // Summaries start at this column. A synopsis of 32 characters or more gets a line of its own,
  // because with its indent and a space it would reach the column. For example, "load FILE
  // [--device LINK]... [--all]" has 36 characters, so its line is 38 long and it stands alone.
  constexpr std::size_t kSummaryColumn = 34;
  std::string text =
      "Usage: jx740-ctl COMMAND [OPTIONS]\n"
      "Every control of a JX740-family amplifier from the command line.\n"
      "\n"
      "Commands:\n";
  for (const CommandEntry& command : Commands()) {
    std::string line = "  " + std::string(command.synopsis);
    if (line.size() + 1 > kSummaryColumn) {
      text += line + '\n';
      line.clear();
    }
    // Pads a short synopsis out to the summary column; after a long one, the cleared line becomes
    // the bare indent.
    line.resize(kSummaryColumn, ' ');
    const std::string summary = command.summary;
    // Each '\n'-separated piece of the summary is one help line: the first follows the synopsis,
    // and the rest are indented to the column. On the last piece find returns npos, which min
    // turns into the summary's end, and start then passes the end.
    for (std::size_t start = 0; start < summary.size();) {
      const std::size_t end = std::min(summary.find('\n', start), summary.size());
      text += (start == 0 ? line : std::string(kSummaryColumn, ' ')) +
              summary.substr(start, end - start) + '\n';
      start = end + 1;
    }
  }
  text +=
      "\n"
      "Options:\n"
      "  -d, --device LINK  the amplifier with this link name (as list shows it); without\n"
      "                     it, the one Korvane is connected to, else the first one found\n"
      "  -a, --all          (load) every amplifier found\n"
      "  -j, --json         machine-readable output with stable keys\n"
      "  -h, --help         show this help and exit\n"
      "  -V, --version      show the version and exit\n"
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
  return text;
}

jx::cli::CommandParser MakeParser() {
  std::vector<jx::cli::CommandEntry> commands;
  for (const CommandEntry& command : Commands()) {
    commands.push_back({command.name, command.options});
  }
  // Besides help and version there are only device (with value LINK), all and json, and the empty
  // global list makes none of them global. Each command's own list decides what it takes, so
  // --json given to load is refused by name.
  return jx::cli::CommandParser("jx740-ctl",
                                {{{"d", "device"}, "LINK"}, {{"a", "all"}}, {{"j", "json"}}}, {},
                                std::move(commands));
}

}  // namespace

std::string UsageText() {
  return Usage();
}

int RunCtl(const std::vector<std::string>& args, const CtlEnvironment& environment) {
  const auto usage = [&](const std::string& text) {
    *environment.err << jx::cli::UsageErrorLine("jx740-ctl", text) << '\n';
    return kExitUsage;
  };
  jx::cli::CommandParser parser = MakeParser();
  if (!parser.Parse(args)) {
    return usage(parser.Error());
  }
  if (parser.Help()) {
    *environment.out << Usage();
    return kExitDone;
  }
  if (parser.Version()) {
    *environment.out << "jx740-ctl " << JX_VERSION << "\n";
    return kExitDone;
  }
  Options options;
  options.command = parser.Command();
  // Every --device given, in order, since load may name several.
  options.devices = parser.Values("device");
  options.all = parser.IsSet("all");
  options.json = parser.IsSet("json");
  options.words = parser.Words();
  const std::string& command = options.command;
  // An empty value would look to Open like no --device at all, so it is refused before any
  // amplifier is looked for.
  if (std::any_of(options.devices.begin(), options.devices.end(),
                  [](const std::string& link) { return link.empty(); })) {
    return usage("--device needs a link name");
  }
  if (options.devices.size() > 1 && command != "load") {
    return usage("only load takes more than one --device");
  }
  // Words given to list, get or watch are refused here; set, save, load and diff check their own
  // words.
  if (!options.words.empty() && (command == "list" || command == "get" || command == "watch")) {
    return usage(command + " takes no arguments");
  }
  // Looks up the entry whose name the parser returned; the parser was built from this same table.
  const auto entry = std::find_if(Commands().begin(), Commands().end(),
                                  [&](const CommandEntry& known) { return command == known.name; });
  // A new Ctl for each run, holding the environment; the member pointer from the entry is called
  // on it.
  Ctl ctl(environment);
  return (ctl.*(entry->run))(options);
}

}  // namespace jx::ctl
