#include "display_form.h"

#include <iconv.h>

#include <algorithm>
#include <vector>

namespace korvane {

namespace {

// Whether `bytes` decode as UTF-8 (no overlong forms, surrogates or truncated sequences); the
// C library's converter is the judge.
bool IsValidUtf8(std::string_view bytes) {
  // Nearly every line is ASCII: no converter for those.
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 128; })) {
    return true;
  }
  iconv_t convert = iconv_open("UTF-32LE", "UTF-8");
  if (convert == reinterpret_cast<iconv_t>(-1)) {
    return false;
  }
  std::vector<char> out(bytes.size() * 4 + 4);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  const bool valid =
      iconv(convert, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
  iconv_close(convert);
  return valid;
}

}  // namespace

std::string DisplayForm(std::string_view line) {
  const bool utf8 = IsValidUtf8(line);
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
    } else if (byte < 128 || utf8) {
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
