// Values the updater shares with the amplifier's resident bootloader. They live here and
// nowhere else, so that the host and the device can never disagree on them in one build.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace jx {

// The controller's flash lock-and-key sequence, sent in this order by request 0x06; the
// bootloader refuses to erase or write flash without it.
inline constexpr uint8_t kFlashKey1 = 0xA5;
inline constexpr uint8_t kFlashKey2 = 0xF1;

// Written after the last page (request 0x07) and read back with the information request:
// the bootloader starts the application only while its signature page holds this value.
inline constexpr uint16_t kValidationSignature = 0x5A3C;

// Data carried by one write request: half a page.
inline constexpr std::size_t kTransferSize = 256;
// Pages below this hold the bootloader and are never erased or written.
inline constexpr unsigned kFirstApplicationPage = 10;
// Longest wait for any reply field of a request, on a steady clock, whether the reply is
// polled for or waited on in the bridge. Far beyond the amplifier's slowest step (a page
// erase, about 20 ms), so that a reply held up by a busy host or a hub still counts: a reply
// given up for lost would be read later as the answer to another request.
inline constexpr std::chrono::milliseconds kBootloaderReplyTimeout{1000};
// How often one page is selected, erased and written before programming gives up on it.
inline constexpr int kPageAttempts = 3;
// How often one amplifier is programmed with one image before it is left in its bootloader: a
// failed programming still restarts it, and it comes back there to be programmed again.
inline constexpr int kProgramAttempts = 3;

// Caption of every message the bootloader protocol shows.
inline constexpr std::string_view kMessageCaption = "JX740";

// Request codes.
inline constexpr uint8_t kRequestInfo = 0x00;
inline constexpr uint8_t kRequestSelectPage = 0x01;
inline constexpr uint8_t kRequestErasePage = 0x02;
inline constexpr uint8_t kRequestWriteHalf = 0x03;
inline constexpr uint8_t kRequestRestart = 0x05;
inline constexpr uint8_t kRequestFlashKeys = 0x06;
inline constexpr uint8_t kRequestSignature = 0x07;

}  // namespace jx
