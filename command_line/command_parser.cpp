/*
 * Parses a command line of options, a command and its words with QCommandLineParser, after
 * swapping each word and each "=value" for a placeholder from StandIn, which is swapped back
 * afterwards. Options are stored under their long name in the order given, then checked against
 * the global list and the chosen command's list.
 */
#include "command_parser.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <map>

#include "printable.h"

namespace jx::cli {

namespace {

const OptionEntry kHelp{{"h", "help"}};
const OptionEntry kVersion{{"V", "v", "version"}};

// A word the parser must not take for an option: "-12", "-0.5".
bool IsNegativeNumber(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' &&
         (std::isdigit(static_cast<unsigned char>(arg[1])) != 0 || arg[1] == '.');
}

// What stands for a word or a value while QCommandLineParser reads the line, which would take a
// negative number for an option and decode a name that is not UTF-8 lossily: a text no one
// types, with the argument's place.
QString StandIn(std::size_t index) {
  // The index keeps each placeholder distinct, so the map can restore every argument to its exact
  // original bytes.
  return QStringLiteral("\x1fjx-argument-%1").arg(index);
}

}  // namespace

CommandParser::CommandParser(std::string program, std::vector<OptionEntry> options,
                             std::vector<const char*> global, std::vector<CommandEntry> commands)
    : m_program(std::move(program)),
      m_options(std::move(options)),
      m_global(std::move(global)),
      m_commands(std::move(commands)) {
  // Added last, so these names are always known whatever the caller passes.
  m_options.push_back(kHelp);
  m_options.push_back(kVersion);
}

bool CommandParser::Parse(const std::vector<std::string>& args) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  std::map<std::string, std::string> longNames;  // any name: the long one
  for (const OptionEntry& option : m_options) {
    QStringList names;
    for (const char* name : option.names) {
      names.append(QString::fromLatin1(name));
      // The last name in the list is taken as the long one, e.g. "V" and "v" both map to
      // "version".
      longNames[name] = option.names.back();
    }
    parser.addOption(QCommandLineOption(
        names, QString(), option.value ? QString::fromLatin1(option.value) : QString()));
  }

  // Words and values stand in as texts the parser leaves alone, and are put back after.
  std::map<QString, std::string> standIns;
  const auto standIn = [&](std::size_t index, const std::string& bytes) {
    standIns[StandIn(index)] = bytes;
    return StandIn(index);
  };
  QStringList arguments{QString::fromStdString(m_program)};
  bool optionsEnded = false;
  for (std::size_t index = 0; index < args.size(); ++index) {
    const std::string& arg = args[index];
    // Covers a plain word, a lone "-", a negative number such as "-12", and everything after "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-' || IsNegativeNumber(arg)) {
      arguments.append(standIn(index, arg));
      continue;
    }
    // "--" itself still reaches the parser, which then treats the rest as positional.
    optionsEnded = arg == "--";
    // "--device=LINK": the value is kept as given too.
    const std::size_t start = arg.find_first_not_of('-');
    const std::size_t equals = arg.find('=');
    // Only a known option name gets its value swapped; an unknown one goes through unchanged so
    // the parser can report it.
    if (start != std::string::npos && equals != std::string::npos && start < equals &&
        longNames.count(arg.substr(start, equals - start)) != 0) {
      arguments.append(QString::fromStdString(arg.substr(0, equals + 1)) +
                       standIn(index, arg.substr(equals + 1)));
    } else {
      arguments.append(QString::fromStdString(arg));
    }
  }
  const auto original = [&](const QString& text) {
    const auto found = standIns.find(text);
    return found != standIns.end() ? found->second : text.toStdString();
  };

  if (!parser.parse(arguments)) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      const std::string name = unknown.front().toStdString();
      // A one-letter name gets a single dash, e.g. "unknown option -x".
      m_error = "unknown option " + std::string(name.size() == 1 ? "-" : "--") + name;
    } else {
      m_error = parser.errorText().toStdString();
    }
    return false;
  }
  m_help = parser.isSet(QStringLiteral("help"));
  m_version = parser.isSet(QStringLiteral("version"));
  // Help and version skip the command checks, so "-h" alone is accepted.
  if (m_help || m_version) {
    return true;
  }

  // Each option given, in order, with its values in order.
  std::map<std::string, int> taken;
  for (const QString& given : parser.optionNames()) {
    const std::string longName = longNames[given.toStdString()];
    const QStringList values = parser.values(given);
    // values() lists all values of the option under any of its names, so the count is kept per
    // long name; e.g. "--device a -d b" yields ("device","a") then ("device","b"). An option
    // without a value gets an empty string.
    const int at = taken[longName]++;
    m_given.emplace_back(longName, at < values.size() ? original(values[at]) : std::string());
  }

  QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) {
    m_error = "no command given";
    return false;
  }
  m_command = original(positional.takeFirst());
  // Treated like --help rather than looked up among the commands.
  if (m_command == "help") {
    m_help = true;
    return true;
  }
  const auto command =
      std::find_if(m_commands.begin(), m_commands.end(),
                   [&](const CommandEntry& entry) { return m_command == entry.name; });
  if (command == m_commands.end()) {
    m_error = "unknown command \"" + m_command + "\"";
    return false;
  }
  for (const auto& [name, value] : m_given) {
    const auto mine = [&name = name](const char* option) { return name == option; };
    // Matched by long name; an option is allowed only if it is global or belongs to this command.
    if (std::none_of(m_global.begin(), m_global.end(), mine) &&
        std::none_of(command->options.begin(), command->options.end(), mine)) {
      m_error = "--" + name + " is not an option of " + m_command;
      return false;
    }
  }
  for (const QString& word : positional) {
    m_words.push_back(original(word));
  }
  return true;
}

bool CommandParser::IsSet(const char* name) const {
  return std::any_of(m_given.begin(), m_given.end(),
                     [name](const auto& given) { return given.first == name; });
}

std::string CommandParser::Value(const char* name) const {
  const std::vector<std::string> values = Values(name);
  // When an option is given more than once, the last one wins; an option that was never given
  // yields an empty string.
  return values.empty() ? std::string() : values.back();
}

std::vector<std::string> CommandParser::Values(const char* name) const {
  std::vector<std::string> values;
  for (const auto& [given, value] : m_given) {
    if (given == name) {
      values.push_back(value);
    }
  }
  return values;
}

std::string UsageErrorLine(const std::string& program, const std::string& text) {
  return program + ": " + Printable(text) + " (see " + program + " --help)";
}

}  // namespace jx::cli
