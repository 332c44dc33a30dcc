// The updater's side of the amplifier's bootloader protocol: binary requests, each written
// with one bridge write, and replies awaited by polling the receive queue (or, with the
// bridge's own waits, by waiting on a transfer record) for at most kBootloaderReplyTimeout
// per reply field on a steady clock. Every reply field must come: one that does not come in
// time fails its request, and whatever is still queued from an earlier request is read and
// dropped before the next one is sent, so that a late reply is never taken for the answer to
// another request. Only IdentifyBootloader and ProgramImage show messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "bootloader_info.h"
#include "firmware_image.h"
#include "locked_bridge.h"
#include "message_sink.h"
#include "progress_indicator.h"

namespace jx {

class BootloaderClient {
 public:
  BootloaderClient(amplifier::LockedBridge& bridge, MessageSink& messages)
      : m_bridge(bridge), m_messages(messages) {}

  const BootloaderInfo& Info() const { return m_info; }

  // Bytes read and dropped before requests since this client was made: replies that came
  // after their request had given up on them, or output nobody asked for.
  std::size_t DroppedBytes() const { return m_droppedBytes; }

  // Request 0x00: reads the 9 information bytes into Info(); on failure Info() keeps its
  // previous values.
  bool GetBootloaderInfo(SI_HANDLE handle);
  // Request 0x01; true when its status byte comes in time and is 0.
  bool SelectPage(SI_HANDLE handle, uint8_t page);
  // SelectPage, then request 0x02, each with its status byte.
  bool ErasePage(SI_HANDLE handle, uint8_t page);
  // ErasePage, then the page's two halves from `image` (two 258-byte writes, each with two
  // status bytes; the second followed by the device's CRC of the page, high byte first,
  // into `deviceCrc`). False when any status is missing or not 0, or the CRC does not come;
  // `deviceCrc` is then left as it was.
  bool WritePage(SI_HANDLE handle, uint8_t page, const FirmwareImage& image, uint16_t& deviceCrc);
  // Request 0x06, with its status byte; two zero keys clear them.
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
  // validation signature and reads it back. A page that fails (a missing or non-zero status,
  // a missing or different CRC) is selected, erased and written again, kPageAttempts times in
  // all; the progress moves once per page written. Shows one message and returns false at
  // the first failure that remains (nothing is rolled back). `progress` may be null. Takes
  // about the device's erase and write time per page; each reply field waits at most
  // kBootloaderReplyTimeout.
  bool ProgramImage(SI_HANDLE handle, const FirmwareImage& image, ProgressIndicator* progress);
  // Request 0x05: leave the bootloader and start the application. No reply is awaited.
  bool RequestRestart(SI_HANDLE handle);

 private:
  // Reads and drops what is queued from earlier requests, then writes one request; false
  // when it could not be written whole.
  bool Send(SI_HANDLE handle, std::span<const uint8_t> request);
  // Reads the bytes queued now and counts them as dropped.
  void DropQueued(SI_HANDLE handle);
  // Waits for `bytes.size()` bytes and reads them; false when they do not all come in time
  // or the bridge fails.
  bool Receive(SI_HANDLE handle, std::span<uint8_t> bytes);
  bool ReceivePolling(SI_HANDLE handle, std::span<uint8_t> bytes);
  // The same with the bridge's own waits (LockedBridge::SetOwnWaits) instead of polling.
  bool ReceiveWaiting(SI_HANDLE handle, std::span<uint8_t> bytes);
  // Waits for one status byte: true when it comes and is 0.
  bool ReceiveStatus(SI_HANDLE handle);
  // A request answered by one status byte.
  bool StatusRequest(SI_HANDLE handle, std::span<const uint8_t> request);
  bool WriteHalf(SI_HANDLE handle, uint8_t page, uint8_t half, const FirmwareImage& image,
                 uint16_t& deviceCrc);
  // Writes one page and checks its CRC, kPageAttempts times at most; the empty text when it
  // was written, else the message of the last attempt's failure.
  std::string ProgramPage(SI_HANDLE handle, unsigned page, const FirmwareImage& image);
  bool Fail(std::string_view text);

  amplifier::LockedBridge& m_bridge;
  MessageSink& m_messages;
  BootloaderInfo m_info;
  std::size_t m_droppedBytes = 0;
};

}  // namespace jx
