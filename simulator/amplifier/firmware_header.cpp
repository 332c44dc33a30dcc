/*
 * Reads the header from a fixed flash address as printable text up to its zero byte. It then
 * splits the text after the magic at ';' into key=value fields, keeping the four known keys and
 * ignoring the others. Build writes the same form back, adding target only when it is given.
 * StampsFromVersion turns a dated version string into date and time stamps in the compiler's
 * style.
 */
#include "firmware_header.h"

#include <cstdio>

#include "flash_memory.h"

namespace jxsim {

namespace {
constexpr std::string_view kMagic = "JXFW;";
}

FirmwareHeader FirmwareHeader::Read(const FlashMemory& flash) {
  std::string text;
  // A non-printable byte, or no zero byte within kMaxLength bytes, gives an invalid header.
  for (std::size_t i = 0; i < kMaxLength; ++i) {
    const uint8_t byte = flash.At(static_cast<uint32_t>(kAddress + i));
    if (byte == 0) {
      return Parse(text);
    }
    if (byte < 0x20 || byte > 0x7E) {
      return {};
    }
    text.push_back(static_cast<char>(byte));
  }
  return {};
}

FirmwareHeader FirmwareHeader::Parse(const std::string& text) {
  FirmwareHeader header;
  if (text.compare(0, kMagic.size(), kMagic) != 0) {
    return header;
  }
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) {
      return header;
    }
  }
  header.m_valid = true;
  std::size_t pos = kMagic.size();
  // Using <= lets a field end at the text's end. A field without '=', or the empty one after a
  // trailing ';', is skipped, and a repeated key keeps its last value.
  while (pos <= text.size()) {
    std::size_t end = text.find(';', pos);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string field = text.substr(pos, end - pos);
    const std::size_t eq = field.find('=');
    if (eq != std::string::npos) {
      const std::string key = field.substr(0, eq);
      const std::string value = field.substr(eq + 1);
      if (key == "version") {
        header.m_version = value;
      } else if (key == "date") {
        header.m_date = value;
      } else if (key == "time") {
        header.m_time = value;
      } else if (key == "target") {
        header.m_target = value;
      }
    }
    pos = end + 1;
  }
  return header;
}

std::vector<uint8_t> FirmwareHeader::Build(const std::string& version, const std::string& date,
                                           const std::string& time, const std::string& target) {
  std::string text = "JXFW;version=" + version + ";date=" + date + ";time=" + time;
  if (!target.empty()) {
    text += ";target=" + target;
  }
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

bool StampsFromVersion(const std::string& version, std::string* date, std::string* time) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned year = 0, month = 0, day = 0, hhmm = 0;
  int consumed = 0;
  // Example: "2025.02.20.1138" is 15 characters and scans as year 2025, month 2, day 20 and hhmm
  // 1138, giving "Feb 20 2025" and "11:38:00". The %n count rejects any trailing text.
  if (version.size() != 15 ||
      std::sscanf(version.c_str(), "%4u.%2u.%2u.%4u%n", &year, &month, &day, &hhmm, &consumed) !=
          4 ||
      consumed != 15 || month < 1 || month > 12 || day < 1 || day > 31 || hhmm / 100 > 23 ||
      hhmm % 100 > 59) {
    return false;
  }
  char buffer[32];
  // %2u pads a single-digit day with a space, as in "Feb  5 2025".
  std::snprintf(buffer, sizeof buffer, "%s %2u %04u", kMonths[month - 1], day, year);
  *date = buffer;
  std::snprintf(buffer, sizeof buffer, "%02u:%02u:00", hhmm / 100, hhmm % 100);
  *time = buffer;
  return true;
}

}  // namespace jxsim
