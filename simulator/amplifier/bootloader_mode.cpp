/*
 * Decodes one request by its first byte, checks its exact length and whether writing is allowed,
 * acts on the flash and answers with one-byte statuses, some of them delayed by the configured
 * timings. Between requests it keeps only the key flag and the selected page, and Enter clears
 * both. Erasing and half-page writes need both, while the signature write needs only the keys. A
 * page is written as two 256-byte halves, and the answer to the second half also carries the page
 * CRC.
 */
#include "bootloader_mode.h"

#include "flash_memory.h"

namespace jxsim {

namespace {

// A single status byte, sent after `delay`.
BootloaderMode::Answer Status(uint8_t status, std::chrono::microseconds delay = {}) {
  BootloaderMode::Answer answer;
  answer.outputs.push_back({delay, std::string(1, static_cast<char>(status))});
  return answer;
}

constexpr uint8_t kOk = 0;
constexpr uint8_t kFailed = 1;

}  // namespace

void BootloaderMode::Enter() {
  m_keysValid = false;
  m_selectedPage = -1;
}

int BootloaderMode::SignaturePage() const {
  return SignaturePageFor(m_identity.deviceCode);
}

// Writable pages run from the first application page up to the signature page inclusive, so
// bootloader pages, -1 and any page past the signature page fail.
bool BootloaderMode::MayWrite(int page) const {
  return m_keysValid && page >= FlashMemory::kFirstApplicationPage && page <= SignaturePage();
}

BootloaderMode::Answer BootloaderMode::HandleRequest(std::string_view request) {
  if (request.empty()) {
    return {};
  }
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(request[i]); };
  switch (byte(0)) {
    case kGetInfo: {
      if (request.size() != 1)
        return Status(kFailed);
      const uint16_t signature = m_flash.Signature(SignaturePage());
      // Nine bytes: 'B', 'L', four fixed bytes, the stored signature high byte first, and then the
      // device code.
      const char info[9] = {'B',
                            'L',
                            1,
                            0,
                            0,
                            0,
                            static_cast<char>(signature >> 8),
                            static_cast<char>(signature & 0xFF),
                            static_cast<char>(m_identity.deviceCode)};
      Answer answer;
      answer.outputs.push_back({{}, std::string(info, sizeof info)});
      return answer;
    }
    case kSelectPage:
      if (request.size() != 2)
        return Status(kFailed);
      m_selectedPage = byte(1);
      return Status(kOk);
    case kErasePage:
      if (request.size() != 1 || !MayWrite(m_selectedPage))
        return Status(kFailed);
      m_flash.ErasePage(m_selectedPage);
      return Status(kOk, m_timings.pageErase);
    case kWriteHalfPage:
      return WriteHalfPage(request);
    case kRestart: {
      if (request.size() != 1)
        return Status(kFailed);
      Answer answer;
      answer.restart = true;
      return answer;
    }
    case kSetFlashKeys:
      if (request.size() != 3)
        return Status(kFailed);
      // Wrong keys clear the flag, yet the answer is still OK.
      m_keysValid = byte(1) == kFlashKey1 && byte(2) == kFlashKey2;
      return Status(kOk);
    case kWriteSignature: {
      if (request.size() != 3 || !m_keysValid)
        return Status(kFailed);
      const uint8_t bytes[2] = {byte(1), byte(2)};
      // Offset 510 takes the low byte. Since Program only clears bits, the stored signature is the
      // AND of these bytes with what the page already held.
      m_flash.Program(static_cast<uint32_t>(SignaturePage()) * FlashMemory::kPageSize + 510, bytes);
      // The delay is two bytes' share of a 256-byte half-page write.
      return Status(kOk, m_timings.halfPageWrite * 2 / kHalfPage);
    }
    default:
      return Status(kFailed);
  }
}

BootloaderMode::Answer BootloaderMode::WriteHalfPage(std::string_view request) {
  // A request cut short is still being received, as far as the controller knows.
  if (request.size() < 2 + kHalfPage)
    return {};
  const uint8_t half = static_cast<uint8_t>(request[1]);
  if (request.size() != 2 + kHalfPage || half > 1 || !MayWrite(m_selectedPage)) {
    return Status(kFailed);
  }
  const uint32_t address =
      static_cast<uint32_t>(m_selectedPage) * FlashMemory::kPageSize + half * kHalfPage;
  m_flash.Program(address,
                  std::span(reinterpret_cast<const uint8_t*>(request.data()) + 2, kHalfPage));
  Answer answer;
  // The first OK is sent at once; the second follows after the half-page write time.
  answer.outputs.push_back({{}, std::string(1, static_cast<char>(kOk))});
  std::string second(1, static_cast<char>(kOk));
  if (half == 1) {
    uint16_t crc = m_flash.PageCrc(m_selectedPage);
    if (m_wrongCrcPage == m_selectedPage) {
      // With CorruptCrc(page, 2) the next two reports are inverted and then the page is cleared.
      // With times 0 the count never moves, so every report stays wrong.
      crc = static_cast<uint16_t>(~crc);
      if (m_wrongCrcLeft > 0 && --m_wrongCrcLeft == 0)
        m_wrongCrcPage = -1;
    }
    second.push_back(static_cast<char>(crc >> 8));
    second.push_back(static_cast<char>(crc & 0xFF));
  }
  answer.outputs.push_back({m_timings.halfPageWrite, std::move(second)});
  return answer;
}

}  // namespace jxsim
