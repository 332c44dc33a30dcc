#include "command_set.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace jx {
namespace {

using C = CommandCode;

struct BuildCase {
  C code;
  char channel;
  std::optional<std::string_view> argument;
  std::optional<std::string> expected;  // nullopt: refused
};

// Readable case names in test listings: the line with its control bytes escaped.
std::string Escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

void PrintTo(const BuildCase& c, std::ostream* os) {
  *os << "code " << static_cast<int>(c.code) << " arg '" << (c.argument ? *c.argument : "-") << "'";
}

class BuildCommandTest : public testing::TestWithParam<BuildCase> {};

TEST_P(BuildCommandTest, BuildsTheLineOrRefuses) {
  const BuildCase& c = GetParam();
  EXPECT_EQ(BuildCommand(c.code, c.channel, c.argument), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BuildCommandTest,
    testing::Values(
        // Bare codes ignore channel and argument.
        BuildCase{C::QPW, '1', "05", "$QPW\r\n"}, BuildCase{C::SRS, 0, std::nullopt, "$SRS\r\n"},
        // Channel codes ignore an argument; the channel byte is not checked.
        BuildCase{C::QDI, '7', std::nullopt, "$QDI:7\r\n"},
        BuildCase{C::SEE, '0', "1", "$SEE:0\r\n"},
        BuildCase{C::LPS, '0', std::nullopt, "$LPS:0\r\n"},
        BuildCase{C::QEE, 'x', std::nullopt, "$QEE:x\r\n"},
        // One-character arguments take the first byte only.
        BuildCase{C::SEI, '3', "0", "$SEI:3:0\r\n"}, BuildCase{C::SEO, '6', "10", "$SEO:6:1\r\n"},
        // Two-character arguments take the first two bytes.
        BuildCase{C::SVO, '6', "22", "$SVO:6:22\r\n"},
        BuildCase{C::SVI, '1', "007", "$SVI:1:00\r\n"},
        BuildCase{C::SDF, '3', "37", "$SDF:3:37\r\n"},
        // No argument: the line ends after the channel.
        BuildCase{C::SEQ, '1', std::nullopt, "$SEQ:1\r\n"},
        BuildCase{C::SEI, '2', std::nullopt, "$SEI:2\r\n"},
        // An argument shorter than its field is refused rather than padded with garbage.
        BuildCase{C::SVI, '1', "5", std::nullopt}, BuildCase{C::SEI, '1', "", std::nullopt}));

TEST(BuildCommand, RefusesReceivedOnlyAndUnassignedCodes) {
  for (int value : {5, 10, 13, 18, 21, 26, 28, 30, 31, 32, 33, 34, 35, 100, -1}) {
    EXPECT_EQ(BuildCommand(static_cast<C>(value), '1', "05"), std::nullopt) << value;
  }
}

TEST(BuildCommand, NoLineIsLongerThanElevenBytes) {
  for (int value = 0; value <= 29; ++value) {
    const auto line = BuildCommand(static_cast<C>(value), '1', "0123");
    if (line) {
      EXPECT_LE(line->size(), kMaxBuiltCommand) << *line;
    }
  }
}

struct ClassifyCase {
  std::string line;
  bool ok;
  C code = C::None;
  char channel = 0;
  std::string argument;
};

void PrintTo(const ClassifyCase& c, std::ostream* os) {
  *os << '"' << Escaped(c.line) << '"';
}

class ClassifyReplyTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyReplyTest, TakesTheLineApart) {
  const ClassifyCase& c = GetParam();
  ClassifiedReply reply;
  ASSERT_EQ(ClassifyReply(c.line, reply), c.ok);
  if (!c.ok)
    return;
  EXPECT_EQ(reply.code, c.code);
  EXPECT_EQ(reply.channel, c.channel);
  EXPECT_EQ(reply.argument, c.argument);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ClassifyReplyTest,
    testing::Values(ClassifyCase{"$QPW\r\n", true, C::QPW},                // 6 bytes, bare
                    ClassifyCase{"$QDI:1\r\n", true, C::QDI, '1'},         // 8 bytes
                    ClassifyCase{"$QDI:1:\r\n", false},                    // 9 bytes
                    ClassifyCase{"$QDI:1:X\r\n", true, C::QDI, '1', "X"},  // 10 bytes
                    ClassifyCase{"$QDI\r\n\r\n", false},                   // 8 bytes, no ':' at 4
                    ClassifyCase{"$QDI:\r\n", false},                      // 7 bytes
                    ClassifyCase{"$SVI:2:05\r\n", true, C::SVI, '2', "05"},
                    ClassifyCase{"$SVI:2:05\n", false},    // LF only
                    ClassifyCase{"$SVI:2:05", false},      // no terminator
                    ClassifyCase{"$SVI:2x05\r\n", false},  // no ':' at 6
                    ClassifyCase{"$CEE:0\r\n", true, C::CEE, '0'},
                    ClassifyCase{"$CVI:3:07\r\n", true, C::CVI, '3', "07"},
                    ClassifyCase{"$ER1\r\n", false},       // error replies are not classified
                    ClassifyCase{"$LPS:0\r\n", false},     // 29 is not classified
                    ClassifyCase{"$XYZ:1:05\r\n", false},  // unknown code
                    ClassifyCase{"$svi:2:05\r\n", false},  // case matters
                    ClassifyCase{"$SVIx\r\n", false},
                    ClassifyCase{"$SVI:2:05:9\r\n", true, C::SVI, '2',
                                 "05:9"},  // argument runs to CR LF
                    ClassifyCase{"$QDI:4:A\rB\r\n", true, C::QDI, '4', "A\rB"},
                    ClassifyCase{"\r\n", false}, ClassifyCase{"", false},
                    ClassifyCase{"#QPW\r\n", false}));

TEST(MatchReply, OnlyTheCodeOrAnErrorReplyAnswers) {
  struct Case {
    std::string_view pending, line;
    C expected;
  } cases[] = {
      {"$QDI:2\r\n", "$QDI:1:JX740 Version\r\n", C::Echo},  // late reply to another item
      {"$QDI:2\r\n", "$ER1\r\n", C::ER1},
      {"$SVI:1:05\r\n", "$CVI:1:05\r\n", C::None},  // a C-line does not answer
      {"$SVI:1:05\r\n", "$ER2\r\n", C::ER2},
      {"$SVI:1:05\r\n", "$ER3\r\n", C::ER3},
      {"$SVI:1:05\r\n", "$SVI:4:22\r\n", C::Echo},
      {"", "$SVI:1:05\r\n", C::None},     // nothing pending
      {"$SVI:1:05\r\n", "$SV", C::None},  // too short
      {"$SVI:1:05\r\n", "$ER4\r\n", C::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchReply(c.pending, c.line), c.expected) << c.pending << " / " << c.line;
  }
}

TEST(ModeMarks, ComparedWholeWithoutCase) {
  EXPECT_EQ(ApplicationModeMark(), "$CUF:0:37");
  EXPECT_EQ(BootloaderModeMark(), "$CUF:3:37");
  EXPECT_TRUE(IsApplicationModeMark("$cuf:0:37"));
  EXPECT_TRUE(IsBootloaderModeMark("$Cuf:3:37"));
  EXPECT_FALSE(IsApplicationModeMark("$CUF:3:37"));
  EXPECT_FALSE(IsBootloaderModeMark("$CUF:0:37"));
  EXPECT_FALSE(IsApplicationModeMark("$CUF:0:38"));
  EXPECT_FALSE(IsApplicationModeMark("$CUF:0:37 "));
  EXPECT_FALSE(IsApplicationModeMark(""));
}

TEST(IdentityValues, ProbeRule) {
  EXPECT_EQ(IdentityQuery('1'), "$QDI:1\r\n");
  struct Case {
    std::string_view reply;
    char item;
    std::optional<std::string> value;
  } cases[] = {
      {"$QDI:1:X\r\n", '1', "X"},
      {"$QDI:1:JX740 Version Feb 20 2025 11:38:00\r\n", '1', "JX740 Version Feb 20 2025 11:38:00"},
      {"$QDI:1:\r\n", '1', std::nullopt},  // 9 bytes
      {"$QDI:1:X", '1', std::nullopt},     // no CR LF
      {"$QDI:1:XY\n", '1', std::nullopt},
      {"$QDI:2:X\r\n", '1', std::nullopt},  // another item
      {"$qdi:1:X\r\n", '1', std::nullopt},  // exact bytes
      {"$QDI:4:KT210\r\n", '4', "KT210"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProbeIdentityValue(c.reply, c.item), c.value) << c.reply;
}

TEST(IdentityValues, EchoRule) {
  struct Case {
    std::string_view reply, command;
    std::size_t echo;
    std::string value;
  } cases[] = {
      {"$QDI:4:KT210\r\n", "$QDI:4\r\n", 7, "KT210"},
      {"$QDI:4:\r\n", "$QDI:4\r\n", 7, ""},                         // no value counts as empty
      {"$QDI:1:JX740\r\n", "$QDI:4\r\n", 7, ""},                    // another command's echo
      {"$QDI:4:KT210\r\n$CVI:1:05\r\n", "$QDI:4\r\n", 7, "KT210"},  // first line only
      {"$QDI:4:KT210", "$QDI:4\r\n", 7, "KT210"},                   // no line end needed
      {"$QDI:4+KT210\r\n", "$QDI:4\r\n", 7, "KT210"},               // the 7th byte is not compared
      {"$SRS\r\n", "$SRS", 0, "$SRS\r\n"},                          // raw
  };
  for (const Case& c : cases)
    EXPECT_EQ(EchoedValue(c.reply, c.command, c.echo), c.value) << c.reply;
}

TEST(LenientNumber, ReadsLikeTheAmplifiersArgumentsNeedIt) {
  struct Case {
    std::string_view text;
    int value;
  };
  const Case cases[] = {
      {"05", 5},
      {"22", 22},
      {" 7", 7},
      {"   -12", -12},
      {"+9", 9},
      // Digits end at the first other character; none at all reads as 0.
      {"1x", 1},
      {"12 3", 12},
      {"", 0},
      {"   ", 0},
      {"xx", 0},
      {"-", 0},
      {"- 5", 0},
      {"--5", 0},
      {"x5", 0},
      {"0000000000000000000042", 42},
      // Saturation, also where a wrapping reading would land on a small plausible value.
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"4294967298", INT_MAX},
      {"99999999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999999", INT_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LenientNumber(c.text), c.value) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace jx
