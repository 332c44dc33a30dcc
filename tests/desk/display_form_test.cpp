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
      // High bytes are Latin-1 characters, written as two bytes of UTF-8 each.
      {"\x80\xe9\xff"sv, "\xc2\x80\xc3\xa9\xc3\xbf"sv},
      {"$QDI:4:Caf\xe9\r\n"sv, "$QDI:4:Caf\xc3\xa9[CR][LF]"sv},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayForm(c.line), c.shown);
  }
}

}  // namespace
}  // namespace korvane
