/*
 * Escapes outside text for a terminal, choosing one of two ways for the whole text. IsUtf8 walks
 * the text with DecodeAt. If every sequence decodes, Printable walks it again character by
 * character and escapes each control code point byte by byte. Otherwise each byte is taken alone
 * and only printable ASCII passes. In both ways a backslash is doubled, so an escape in the output
 * cannot be confused with the same characters in the input.
 */
#include "printable.h"

#include <cstdint>
#include <optional>

namespace jx::cli {

namespace {

// Writes each byte as four characters, high nibble first, in lowercase hex: byte 0x1B gives \x1b,
// byte 0xC2 gives \xc2.
void AppendEscaped(std::string& out, std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
}

// C0 codes below U+0020, DEL at U+007F and the C1 range U+0080 to U+009F; from U+00A0 up,
// everything passes.
bool IsControl(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

// The length of the UTF-8 sequence at `at` and its code point, or nullopt when the bytes
// there are not UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF).
std::optional<std::pair<std::size_t, char32_t>> DecodeAt(std::string_view text, std::size_t at) {
  // `at` must lie inside `text`, because the lead byte is read without a check; the continuation
  // bytes are checked against the size below.
  const auto byte = [&](std::size_t index) { return static_cast<std::uint8_t>(text[index]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    return std::pair<std::size_t, char32_t>{1, lead};
  }
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  // The lead byte's high bits give the length and its low bits start the code point. `least` is
  // the smallest value that needs this length, so a longer form of a smaller value is refused
  // below. A continuation byte (10xxxxxx) or a byte from 0xF8 up as a lead gives nullopt.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
    least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) {
    return std::nullopt;
  }
  for (std::size_t next = 1; next < length; ++next) {
    if ((byte(at + next) & 0xC0) != 0x80) {
      return std::nullopt;
    }
    // Six bits come from each continuation byte: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    code = (code << 6) | (byte(at + next) & 0x3F);
  }
  // C0 80 decodes to 0, below the least 0x80 for two bytes, so this overlong form is refused.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair<std::size_t, char32_t>{length, code};
}

// True for an empty text; false at the first offset where no sequence decodes.
bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = DecodeAt(text, at);
    if (!decoded) {
      return false;
    }
    at += decoded->first;
  }
  return true;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One bad sequence anywhere makes the whole text go byte by byte, so its valid multi-byte
  // letters are escaped as well.
  if (!IsUtf8(text)) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\\') {
        out += "\\\\";
      } else if (byte < 0x20 || byte >= 0x7F) {
        AppendEscaped(out, std::string_view(&c, 1));
      } else {
        out += c;
      }
    }
    return out;
  }
  for (std::size_t at = 0; at < text.size();) {
    // Dereferencing is sound here, because IsUtf8 has already decoded a sequence at each of these
    // same offsets.
    const auto [length, code] = *DecodeAt(text, at);
    const std::string_view character = text.substr(at, length);
    if (code == U'\\') {
      out += "\\\\";
    } else if (IsControl(code)) {
      AppendEscaped(out, character);
    } else {
      out += character;
    }
    at += length;
  }
  return out;
}

std::string OrDash(std::string_view text) {
  return text.empty() ? "-" : Printable(text);
}

}  // namespace jx::cli
