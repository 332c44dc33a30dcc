// The amplifier's resident bootloader: one binary request per host transfer. Pure logic
// over the flash; the amplifier sends the outputs at their delays and carries out a restart.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "amplifier_identity.h"
#include "amplifier_types.h"

namespace jxsim {

class FlashMemory;

class BootloaderMode {
 public:
  static constexpr uint8_t kFlashKey1 = 0xA5;
  static constexpr uint8_t kFlashKey2 = 0xF1;
  static constexpr std::size_t kHalfPage = 256;

  enum Request : uint8_t {
    kGetInfo = 0x00,
    kSelectPage = 0x01,
    kErasePage = 0x02,
    kWriteHalfPage = 0x03,
    kRestart = 0x05,
    kSetFlashKeys = 0x06,
    kWriteSignature = 0x07,
  };

  struct Output {
    std::chrono::microseconds delay{0};  // after the request arrived
    std::string bytes;
  };
  struct Answer {
    std::vector<Output> outputs;
    bool restart = false;
  };

  BootloaderMode(FlashMemory& flash, const AmplifierIdentity& identity,
                 const AmplifierTimings& timings)
      : m_flash(flash), m_identity(identity), m_timings(timings) {}

  // A fresh start of the bootloader: no keys, no page selected.
  void Enter();
  Answer HandleRequest(std::string_view request);

  // The next `times` CRCs reported for `page` are wrong (0: every one; page -1: none).
  void CorruptCrc(int page, int times) {
    m_wrongCrcPage = page;
    m_wrongCrcLeft = times;
  }

  int SignaturePage() const;
  // The page the last selection named (-1 before any).
  int SelectedPage() const { return m_selectedPage; }

 private:
  bool MayWrite(int page) const;
  Answer WriteHalfPage(std::string_view request);

  FlashMemory& m_flash;
  const AmplifierIdentity& m_identity;
  const AmplifierTimings& m_timings;
  bool m_keysValid = false;
  int m_selectedPage = -1;
  int m_wrongCrcPage = -1;
  int m_wrongCrcLeft = 0;  // reports still to corrupt; 0 with a page: every one
};

}  // namespace jxsim
