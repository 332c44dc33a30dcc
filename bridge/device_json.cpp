/*
 * Checks that a text is one JSON object in UTF-8 and copies the string values of five known keys
 * into a DeviceTexts. Parse refuses oversized text, then hands it to a Reader, a cursor that only
 * moves m_pos forward through the string_view. Object walks the top-level members: a known key's
 * value is read by String into its field, while any other value goes through Value, which checks
 * it without keeping it by passing null outputs down. Nested ignored values recurse through Value
 * and Container, bounded by kMaxDepth, and any failure gives nullopt.
 */
#include "device_json.h"

#include <cstdint>

namespace jxbridge {

namespace {

// Nesting allowed in ignored members; deeper files are refused rather than recursed into.
constexpr int kMaxDepth = 32;

class Reader {
 public:
  explicit Reader(std::string_view text) : m_text(text) {}

  std::optional<DeviceTexts> Object() {
    DeviceTexts texts;
    SkipSpace();
    if (!Take('{')) {
      return std::nullopt;
    }
    SkipSpace();
    if (!Take('}')) {
      for (;;) {
        std::string key;
        SkipSpace();
        if (!String(&key)) {
          return std::nullopt;
        }
        SkipSpace();
        if (!Take(':')) {
          return std::nullopt;
        }
        SkipSpace();
        // A repeated known key keeps its last value, because String clears the target before
        // filling it.
        std::string* target = Member(texts, key);
        if (target != nullptr) {
          if (!String(target)) {
            return std::nullopt;  // a known member that is not a string
          }
        } else if (!Value(1)) {
          return std::nullopt;
        }
        SkipSpace();
        if (Take('}')) {
          break;
        }
        if (!Take(',')) {
          return std::nullopt;
        }
      }
    }
    SkipSpace();
    // Text left after the closing brace, such as "{} x", makes the whole object invalid.
    if (m_pos != m_text.size()) {
      return std::nullopt;
    }
    return texts;
  }

 private:
  static std::string* Member(DeviceTexts& texts, const std::string& key) {
    if (key == "serial") {
      return &texts.serial;
    }
    if (key == "description") {
      return &texts.description;
    }
    if (key == "link") {
      return &texts.link;
    }
    if (key == "vendor_id") {
      return &texts.vendorId;
    }
    if (key == "product_id") {
      return &texts.productId;
    }
    return nullptr;
  }

  bool AtEnd() const { return m_pos >= m_text.size(); }
  char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }

  bool Take(char c) {
    if (!AtEnd() && m_text[m_pos] == c) {
      ++m_pos;
      return true;
    }
    return false;
  }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
      ++m_pos;
    }
  }

  bool Literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word like "tru" compares unequal and fails
    // without reading past the end.
    if (m_text.substr(m_pos, word.size()) != word) {
      return false;
    }
    m_pos += word.size();
    return true;
  }

  bool Value(int depth) {
    if (depth > kMaxDepth) {
      return false;
    }
    // At the end of text Peek gives '\0', which falls to Number and fails there because no digit
    // follows.
    switch (Peek()) {
      case '"':
        return String(nullptr);
      case '{':
        return Container('}', depth, true);
      case '[':
        return Container(']', depth, false);
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  bool Container(char close, int depth, bool keyed) {
    // Skips the opening bracket that Value has already seen.
    ++m_pos;
    SkipSpace();
    if (Take(close)) {
      return true;
    }
    for (;;) {
      SkipSpace();
      if (keyed) {
        if (!String(nullptr)) {
          return false;
        }
        SkipSpace();
        if (!Take(':')) {
          return false;
        }
        SkipSpace();
      }
      if (!Value(depth + 1)) {
        return false;
      }
      SkipSpace();
      if (Take(close)) {
        return true;
      }
      if (!Take(',')) {
        return false;
      }
    }
  }

  bool Digits() {
    const size_t start = m_pos;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      ++m_pos;
    }
    return m_pos > start;
  }

  bool Number() {
    // The grammar is an optional minus, then 0 or a run of digits, then an optional fraction and
    // exponent. "1.5e+3" passes, while "1." and "-" fail. In "01" the 0 is taken alone and the
    // caller then fails on the '1'.
    Take('-');
    if (Take('0')) {
      // no leading zeros
    } else if (!Digits()) {
      return false;
    }
    if (Take('.') && !Digits()) {
      return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++m_pos;
      if (!Take('+')) {
        Take('-');
      }
      return Digits();
    }
    return true;
  }

  bool Hex4(uint32_t* value) {
    // Needs four characters. On a bad digit m_pos has already moved, but the caller fails the
    // whole parse anyway.
    if (m_pos + 4 > m_text.size()) {
      return false;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_text[m_pos++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    *value = v;
    return true;
  }

  static void AppendUtf8(std::string* out, uint32_t code) {
    if (out == nullptr) {
      return;
    }
    // Code points become 1 to 4 bytes by range. For example, 0xE9 is below 0x800 and gives 0xC3
    // then 0xA9.
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xC0 | (code >> 6));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xE0 | (code >> 12));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (code >> 18));
      *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // One raw UTF-8 sequence, checked (no overlong forms, no surrogates).
  bool Utf8Sequence(std::string* out) {
    // This is called only for a byte of 0x80 or above at m_pos, so the lead byte is inside the
    // text.
    const auto lead = static_cast<unsigned char>(m_text[m_pos]);
    size_t length = 0;
    uint32_t lowest = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      lowest = 0x10000;
    } else {
      return false;
    }
    if (m_pos + length > m_text.size()) {
      return false;
    }
    // 0x7F >> length keeps the lead byte's payload bits: 5 bits for length 2, 4 for length 3 and 3
    // for length 4.
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(m_text[m_pos + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (next & 0x3F);
    }
    // The lowest check refuses overlong forms. For example, C0 80 decodes to 0, which is below
    // 0x80.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    if (out != nullptr) {
      // The bytes are already checked UTF-8, so they are copied unchanged.
      out->append(m_text.substr(m_pos, length));
    }
    m_pos += length;
    return true;
  }

  bool Escape(std::string* out) {
    if (AtEnd()) {
      return false;
    }
    const char c = m_text[m_pos++];
    const char* simple = nullptr;
    switch (c) {
      case '"':
        simple = "\"";
        break;
      case '\\':
        simple = "\\";
        break;
      case '/':
        simple = "/";
        break;
      case 'b':
        simple = "\b";
        break;
      case 'f':
        simple = "\f";
        break;
      case 'n':
        simple = "\n";
        break;
      case 'r':
        simple = "\r";
        break;
      case 't':
        simple = "\t";
        break;
      case 'u':
        break;
      default:
        return false;
    }
    if (simple != nullptr) {
      if (out != nullptr) {
        *out += simple;
      }
      return true;
    }
    uint32_t code = 0;
    if (!Hex4(&code)) {
      return false;
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (!Take('\\') || !Take('u') || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) {
        return false;
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    AppendUtf8(out, code);
    return true;
  }

  bool String(std::string* out) {
    if (!Take('"')) {
      return false;
    }
    if (out != nullptr) {
      out->clear();
    }
    while (!AtEnd()) {
      const auto c = static_cast<unsigned char>(m_text[m_pos]);
      if (c == '"') {
        ++m_pos;
        return true;
      }
      // Raw control characters are not allowed inside a string and must appear as escapes.
      if (c < 0x20) {
        return false;
      }
      if (c == '\\') {
        ++m_pos;
        if (!Escape(out)) {
          return false;
        }
      } else if (c >= 0x80) {
        if (!Utf8Sequence(out)) {
          return false;
        }
      } else {
        if (out != nullptr) {
          *out += static_cast<char>(c);
        }
        ++m_pos;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  std::string_view m_text;
  size_t m_pos = 0;
};

}  // namespace

std::optional<DeviceTexts> DeviceJson::Parse(std::string_view text) {
  // Checking the size first bounds the parsing work and the length of the strings kept.
  if (text.size() > kMaxDeviceJsonSize) {
    return std::nullopt;
  }
  return Reader(text).Object();
}

}  // namespace jxbridge
