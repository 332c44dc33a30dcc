#include "display_form.h"

#include <gtest/gtest.h>

#include <string_view>

namespace korvane {
namespace {

using namespace std::string_view_literals;

TEST(DisplayForm, ShowsEveryByteOfALine) {
  struct Case {
    std::string_view line;
    std::string_view shown;
  };
  const Case cases[] = {
      {"$CVI:3:22\r\n"sv, "$CVI:3:22[CR][LF]"sv},
      {""sv, ""sv},
      {"\n\r\r"sv, "[LF][CR][CR]"sv},
      // Every other control byte, NUL included, is one underscore; 127 is a character.
      {"a\0b\x01\t\x1f\x7f"sv, "a_b___\x7f"sv},
      {" !~"sv, " !~"sv},
      // A line that is not UTF-8: high bytes are Latin-1 characters, two bytes of UTF-8 each.
      {"\x80\xe9\xff"sv, "\xc2\x80\xc3\xa9\xc3\xbf"sv},
      {"$QDI:4:Caf\xe9\r\n"sv, "$QDI:4:Caf\xc3\xa9[CR][LF]"sv},
      // A line that is UTF-8 keeps its characters.
      {"$QDI:4:Caf\xc3\xa9\r\n"sv, "$QDI:4:Caf\xc3\xa9[CR][LF]"sv},
      {"\xe2\x82\xac"sv, "\xe2\x82\xac"sv},
      // Not UTF-8 after all: a truncated sequence, an overlong form, a surrogate.
      {"Caf\xc3"sv, "Caf\xc3\x83"sv},
      {"\xc0\xaf"sv, "\xc3\x80\xc2\xaf"sv},
      {"\xed\xa0\x80"sv, "\xc3\xad\xc2\xa0\xc2\x80"sv},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayForm(c.line), c.shown);
  }
}

}  // namespace
}  // namespace korvane
