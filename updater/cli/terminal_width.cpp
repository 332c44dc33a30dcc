/*
 * Measures and trims UTF-8 text in terminal columns and finds how wide the terminal is. Text is
 * decoded into Characters, each holding its own bytes and a column width taken from the C
 * library's tables. Width adds these widths up, and Leading takes characters from the front while
 * they fit. FitEnd and FitMiddle build on Leading and insert an ellipsis that counts as one
 * column.
 */
#include "terminal_width.h"

#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>

#include <QList>
#include <QString>
#include <cstdlib>
#include <vector>

namespace jx::update {

namespace {

constexpr const char* kEllipsis = "\u2026";

// The widths of the characters by the C library's tables for UTF-8, whatever locale the
// program runs in; 1 each where that locale is missing.
int CharacterWidth(char32_t code) {
  // Made once, on the first call, and kept; uselocale switches only the calling thread and is
  // undone right after.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0))
    return 1;
  const locale_t previous = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(code));
  uselocale(previous);
  // Characters that wcwidth cannot measure, such as control characters, are counted as one column.
  return width < 0 ? 1 : width;
}

struct Character {
  std::string bytes;
  int width = 1;
};

std::vector<Character> Characters(std::string_view text) {
  std::vector<Character> characters;
  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  for (const uint code : decoded.toUcs4()) {
    const char32_t character = code;
    characters.push_back(
        {QString::fromUcs4(&character, 1).toStdString(), CharacterWidth(character)});
  }
  return characters;
}

int Width(const std::vector<Character>& characters) {
  int width = 0;
  for (const Character& character : characters)
    width += character.width;
  return width;
}

// The first characters that fit in `columns` columns.
std::string Leading(const std::vector<Character>& characters, int columns) {
  std::string leading;
  int width = 0;
  for (const Character& character : characters) {
    if (width + character.width > columns)
      break;
    leading += character.bytes;
    width += character.width;
  }
  return leading;
}

}  // namespace

int TerminalColumns(int fd) {
  winsize size{};
  // Tries the terminal itself, then COLUMNS, then falls back to 80.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    char* end = nullptr;
    const long value = std::strtol(columns, &end, 10);
    // The whole value must be a number from 1 to 99999: "120x" and "0" are both passed over.
    if (end != columns && *end == '\0' && value > 0 && value < 100000)
      return static_cast<int>(value);
  }
  return 80;
}

int DisplayWidth(std::string_view text) {
  return Width(Characters(text));
}

std::string FitEnd(std::string_view text, int columns) {
  const std::vector<Character> characters = Characters(text);
  if (Width(characters) <= columns)
    return std::string(text);
  if (columns <= 0)
    return {};
  // One column is kept for the ellipsis: "firmware" in 5 columns becomes "firm…".
  return Leading(characters, columns - 1) + kEllipsis;
}

std::string FitMiddle(std::string_view text, int columns) {
  const std::vector<Character> characters = Characters(text);
  if (Width(characters) <= columns)
    return std::string(text);
  // With 2 columns or fewer there is no room for a head, an ellipsis and a tail, so only the end
  // is cut.
  if (columns <= 2)
    return FitEnd(text, columns);
  // The end tells most apart (amp-rack-1, amp-rack-2): of the columns beside the ellipsis it
  // keeps the larger half.
  const int tailColumns = columns / 2;
  std::string tail;
  int width = 0;
  for (auto character = characters.rbegin(); character != characters.rend(); ++character) {
    if (width + character->width > tailColumns)
      break;
    tail.insert(0, character->bytes);
    width += character->width;
  }
  // With "amp-rack-12345" in 10 columns, the tail gets 5 columns ("12345") and the head 10-1-5 = 4
  // ("amp-"), giving "amp-…12345".
  return Leading(characters, columns - 1 - tailColumns) + kEllipsis + tail;
}

}  // namespace jx::update
