// A command line of the shape `PROGRAM COMMAND [OPTIONS] [WORDS]`, read with QCommandLineParser:
// every option of every command is known to the parser, so that the global ones (--help,
// --version, and those the program names global, such as --json) may stand anywhere on the
// line, and an option of one command given to another is refused by name. A word that starts
// with a dash and a digit ("-12") is a word, never an option: levels in dB are negative. "--"
// ends the options. Words and values come back as the bytes given: a file name need not be
// UTF-8.
#pragma once

#include <string>
#include <vector>

namespace jx::cli {

// One option: its names, short ones first and the long one last (the one messages use), and
// the name of its value, or null for a flag. A one-letter name is given as "-d", a longer one
// as "--device"; a single dash before a long name works too ("-json").
struct OptionEntry {
  std::vector<const char*> names;
  const char* value = nullptr;
};

// One command, with the long names of the options it takes besides the global ones.
struct CommandEntry {
  const char* name;
  std::vector<const char*> options;
};

class CommandParser {
 public:
  // `options`: every option but help and version, which every program has (-h, --help; -V,
  // --version); `global`: the long names of those every command takes.
  CommandParser(std::string program, std::vector<OptionEntry> options,
                std::vector<const char*> global, std::vector<CommandEntry> commands);

  // Reads `args` (without the program's name). False for a usage error, told by Error().
  // With --help or --version (or the command "help") it is true whatever else is wrong.
  bool Parse(const std::vector<std::string>& args);
  const std::string& Error() const { return m_error; }
  bool Help() const { return m_help; }
  bool Version() const { return m_version; }

  const std::string& Command() const { return m_command; }
  // The words after the command, in order.
  const std::vector<std::string>& Words() const { return m_words; }
  bool IsSet(const char* name) const;
  // The option's value (the last one given), or its values in order; empty when not given.
  std::string Value(const char* name) const;
  std::vector<std::string> Values(const char* name) const;

 private:
  std::string m_program;
  std::vector<OptionEntry> m_options;
  std::vector<const char*> m_global;
  std::vector<CommandEntry> m_commands;
  std::string m_error;
  bool m_help = false;
  bool m_version = false;
  std::string m_command;
  std::vector<std::string> m_words;
  std::vector<std::pair<std::string, std::string>> m_given;  // long name, value ("" for a flag)
};

// A usage error as every program tells it, in one line: "PROGRAM: TEXT (see PROGRAM --help)",
// TEXT made printable.
std::string UsageErrorLine(const std::string& program, const std::string& text);

}  // namespace jx::cli
