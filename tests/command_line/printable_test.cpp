// Texts from amplifiers, files and command lines as a terminal may show them: control
// characters and whatever is not UTF-8 escaped, everything else as it is.
#include "printable.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace jx::cli {
namespace {

TEST(Printable, EscapesControlsAndWhatIsNotUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"KT260", "KT260"},
      {"", ""},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"\x1b]0;PWNED\x07KT260", "\\x1b]0;PWNED\\x07KT260"},
      {"\r\x1b[2K", "\\x0d\\x1b[2K"},
      {"bell\x07", "bell\\x07"},
      {"tab\tdel\x7f", "tab\\x09del\\x7f"},
      {"line\nend", "line\\x0aend"},
      {"back\\slash", "back\\\\slash"},
      {"Caf\xc3\xa9", "Caf\xc3\xa9"},  // UTF-8 stands for itself
      {"\xe2\x82\xac 5, \xf0\x9f\x94\x8a", "\xe2\x82\xac 5, \xf0\x9f\x94\x8a"},  // 3 and 4 bytes
      {"csi\xc2\x9b"
       "2J",
       "csi\\xc2\\x9b2J"},          // C1 control in UTF-8
      {"latin\xe9", "latin\\xe9"},  // not UTF-8: only printable ASCII stays
      {"\xc3\xa9\xe9", "\\xc3\\xa9\\xe9"},
      {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
      {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
      {"beyond\xf4\x90\x80\x80", "beyond\\xf4\\x90\\x80\\x80"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& [raw, shown] : cases) {
    EXPECT_EQ(Printable(raw), shown) << shown;
  }
}

TEST(OrDash, StandsForNothingKnown) {
  EXPECT_EQ(OrDash(""), "-");
  EXPECT_EQ(OrDash("KT\x1b"), "KT\\x1b");
}

}  // namespace
}  // namespace jx::cli
