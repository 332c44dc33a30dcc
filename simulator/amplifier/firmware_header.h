// The firmware header that the application image carries at 0x1400:
// "JXFW;version=...;date=...;time=...;target=..." ended by a zero byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jxsim {

class FlashMemory;

class FirmwareHeader {
 public:
  static constexpr uint32_t kAddress = 0x1400;
  static constexpr std::size_t kMaxLength = 512;  // zero byte included

  // Reads the header from flash. Missing or unreadable: every field empty, Valid() false.
  static FirmwareHeader Read(const FlashMemory& flash);
  // Parses header text without its zero byte.
  static FirmwareHeader Parse(const std::string& text);

  // The header bytes, zero byte included, for the given fields.
  static std::vector<uint8_t> Build(const std::string& version, const std::string& date,
                                    const std::string& time, const std::string& target);

  bool Valid() const { return m_valid; }
  const std::string& Version() const { return m_version; }
  const std::string& Date() const { return m_date; }
  const std::string& Time() const { return m_time; }
  const std::string& Target() const { return m_target; }

 private:
  bool m_valid = false;
  std::string m_version;
  std::string m_date;
  std::string m_time;
  std::string m_target;
};

// The compiler date and time stamps ("Feb 20 2025", "11:38:00") that go with a firmware
// version of the form year.month.day.hourminute; false when the version has another form.
bool StampsFromVersion(const std::string& version, std::string* date, std::string* time);

}  // namespace jxsim
