// A command line read as every command-line program reads it: options anywhere, an option of
// one command refused for another, negative numbers and names that are not UTF-8 kept as words.
#include "command_parser.h"

#include <gtest/gtest.h>

namespace jx::cli {
namespace {

// "prog" has three options: device, which takes a LINK value, all and json. "json" is in the
// second list and is accepted with any command, even before the command word. set accepts device;
// load accepts device and all.
CommandParser Parser() {
  return CommandParser("prog", {{{"d", "device"}, "LINK"}, {{"a", "all"}}, {{"j", "json"}}},
                       {"json"}, {{"set", {"device"}}, {"load", {"device", "all"}}});
}

TEST(CommandParser, ReadsCommandWordsAndOptionsInAnyOrder) {
  CommandParser parser = Parser();
  // "-12" is kept as a word, not read as an option. A byte that is not UTF-8 stays in the value
  // unchanged.
  ASSERT_TRUE(
      parser.Parse({"-j", "set", "input", "3", "level", "-12", "--device=amp\xe9", "-d", "amp2"}))
      << parser.Error();
  EXPECT_EQ(parser.Command(), "set");
  EXPECT_EQ(parser.Words(), (std::vector<std::string>{"input", "3", "level", "-12"}));
  EXPECT_TRUE(parser.IsSet("json"));
  EXPECT_FALSE(parser.IsSet("all"));
  // A repeated option keeps every value in order. Value gives the last one.
  EXPECT_EQ(parser.Values("device"), (std::vector<std::string>{"amp\xe9", "amp2"}));
  EXPECT_EQ(parser.Value("device"), "amp2");

  CommandParser words = Parser();
  // "--" ends the options, so "--all" after it is a plain word and does not set all.
  ASSERT_TRUE(words.Parse({"load", "caf\xe9.jxcx", "--", "--all"})) << words.Error();
  EXPECT_EQ(words.Words(), (std::vector<std::string>{"caf\xe9.jxcx", "--all"}));
  EXPECT_FALSE(words.IsSet("all"));
}

TEST(CommandParser, HelpAndVersionWinAnywhere) {
  // Help is reported wherever it appears, and the parse still succeeds.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"help"}, {"load", "--help"}}) {
    CommandParser parser = Parser();
    EXPECT_TRUE(parser.Parse(args));
    EXPECT_TRUE(parser.Help());
  }
  for (const char* version : {"-V", "-v", "--version"}) {
    CommandParser parser = Parser();
    EXPECT_TRUE(parser.Parse({"set", version}));
    EXPECT_TRUE(parser.Version());
  }
}

TEST(CommandParser, UsageErrorsSayWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"set", "--bogus"}, "unknown option --bogus"},
      {{"-x", "set"}, "unknown option -x"},
      {{"set", "--all"}, "--all is not an option of set"},
  };
  for (const auto& c : cases) {
    CommandParser parser = Parser();
    EXPECT_FALSE(parser.Parse(c.args));
    EXPECT_EQ(parser.Error(), c.error);
  }
  // The control byte is written out as \x1b, and the line ends with a pointer to --help.
  EXPECT_EQ(UsageErrorLine("prog", "unknown command \"\x1b[2J\""),
            "prog: unknown command \"\\x1b[2J\" (see prog --help)");
}

}  // namespace
}  // namespace jx::cli
