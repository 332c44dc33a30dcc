// The updater's side of the amplifier's bootloader protocol: binary requests, each written
// with one bridge write, and replies awaited by polling the receive queue (or, with the
// bridge's own waits, by waiting on a transfer record) for at most 100 ms per reply field on
// a steady clock. A status or CRC reply that does not come in
// time is not an error by itself (the CRC and signature checks catch what was not done);
// a missing information reply is. Only IdentifyBootloader and ProgramImage show messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bootloader_info.h"
#include "firmware_image.h"
#include "locked_bridge.h"
#include "message_sink.h"
#include "progress_indicator.h"

namespace jx {

class BootloaderClient {
 public:
  BootloaderClient(LockedBridge& bridge, MessageSink& messages)
      : m_bridge(bridge), m_messages(messages) {}

  const BootloaderInfo& Info() const { return m_info; }

  // Request 0x00: reads the 9 information bytes (at most 100 ms) into Info(); on failure
  // Info() keeps its previous values.
  bool GetBootloaderInfo(SI_HANDLE handle);
  // Request 0x01, status within 100 ms.
  bool SelectPage(SI_HANDLE handle, uint8_t page);
  // SelectPage, then request 0x02, status within 100 ms each.
  bool ErasePage(SI_HANDLE handle, uint8_t page);
  // ErasePage, then the page's two halves from `image` (two 258-byte writes, each with two
  // status bytes; the second followed by the device's CRC of the page, high byte first,
  // into `deviceCrc`, which is left as it was when the CRC does not come).
  bool WritePage(SI_HANDLE handle, uint8_t page, const FirmwareImage& image, uint16_t& deviceCrc);
  // Request 0x06; two zero keys clear them.
  bool SetFlashKeys(SI_HANDLE handle, uint8_t key1, uint8_t key2);
  // Reads the information and selects the controller's row; shows a message and returns
  // false when the information cannot be read or the controller is not supported.
  bool IdentifyBootloader(SI_HANDLE handle);
  // Whether every flagged page of `image` lies inside the flash of the controller that
  // IdentifyBootloader found. Shows a message and returns false when one lies beyond it (or
  // no controller has been identified); sends nothing. Checked before programming, so that
  // an image meant for a larger controller is never written in part.
  bool CheckImageFits(const FirmwareImage& image);
  // Programs every flagged page from the first application page up to the signature page
  // found by IdentifyBootloader, checking each page's CRC, then seals the image with the
  // validation signature and reads it back. Shows one message and returns false at the
  // first failure (nothing is rolled back). `progress` may be null. Takes about the
  // device's erase and write time per page; each reply waits at most 100 ms.
  bool ProgramImage(SI_HANDLE handle, const FirmwareImage& image, ProgressIndicator* progress);
  // Request 0x05: leave the bootloader and start the application. No reply is awaited.
  bool RequestRestart(SI_HANDLE handle);

 private:
  enum class Reply { Received, TimedOut, Failed };
  // Writes one request; false when it could not be written whole.
  bool Send(SI_HANDLE handle, std::span<const uint8_t> request);
  // Waits for `bytes.size()` bytes and reads them.
  Reply Receive(SI_HANDLE handle, std::span<uint8_t> bytes);
  // The same with the bridge's own waits (LockedBridge::SetOwnWaits) instead of polling.
  Reply ReceiveWaiting(SI_HANDLE handle, std::span<uint8_t> bytes);
  // Waits for one status byte: true when it is 0 or does not come in time.
  bool ReceiveStatus(SI_HANDLE handle, bool* timedOut = nullptr);
  // A request answered by one status byte.
  bool StatusRequest(SI_HANDLE handle, std::span<const uint8_t> request);
  bool WriteHalf(SI_HANDLE handle, uint8_t page, uint8_t half, const FirmwareImage& image,
                 uint16_t& deviceCrc);
  bool Fail(std::string_view text);

  LockedBridge& m_bridge;
  MessageSink& m_messages;
  BootloaderInfo m_info;
};

}  // namespace jx
