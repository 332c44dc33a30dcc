#include "display_form.h"

namespace korvane {

std::string DisplayForm(std::string_view line) {
  std::string shown;
  shown.reserve(line.size() + 8);
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      shown += "[LF]";
    } else if (byte == '\r') {
      shown += "[CR]";
    } else if (byte < 32) {
      shown += '_';
    } else if (byte < 128) {
      shown += c;
    } else {
      // Each byte is one Latin-1 character, so a high byte takes two bytes of UTF-8.
      shown += static_cast<char>(0xC0 | (byte >> 6));
      shown += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return shown;
}

}  // namespace korvane
