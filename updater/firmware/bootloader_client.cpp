#include "bootloader_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "bootloader_constants.h"
#include "controller_table.h"
#include "page_crc.h"

namespace jx {

namespace {

constexpr std::size_t kInfoSize = 9;
constexpr std::size_t kWriteRequestSize = 2 + kTransferSize;

}  // namespace

bool BootloaderClient::Fail(std::string_view text) {
  m_messages.ShowMessage(kMessageCaption, text);
  return false;
}

bool BootloaderClient::Send(SI_HANDLE handle, std::span<const uint8_t> request) {
  if (!handle)
    return false;
  uint32_t written = 0;
  return m_bridge.Write(handle, request.data(), static_cast<uint32_t>(request.size()), &written) ==
             SI_SUCCESS &&
         written == request.size();
}

BootloaderClient::Reply BootloaderClient::Receive(SI_HANDLE handle, std::span<uint8_t> bytes) {
  if (m_bridge.OwnWaits())
    return ReceiveWaiting(handle, bytes);
  // Busy polling without a pause: a page takes a few milliseconds, and any pause would add
  // to every one of the hundreds of replies of an update.
  const auto start = std::chrono::steady_clock::now();
  bool pollFailed = false;
  bool arrived = false;
  while (true) {
    uint32_t queued = 0;
    uint32_t queueStatus = 0;
    if (m_bridge.CheckRXQueue(handle, &queued, &queueStatus) != SI_SUCCESS) {
      pollFailed = true;
    } else if (queued >= bytes.size()) {
      arrived = true;
      break;
    }
    if (std::chrono::steady_clock::now() - start >= kBootloaderReplyTimeout)
      break;
  }
  if (pollFailed)
    return Reply::Failed;
  if (!arrived)
    return Reply::TimedOut;
  uint32_t got = 0;
  if (m_bridge.Read(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &got) !=
          SI_SUCCESS ||
      got != bytes.size())
    return Reply::Failed;
  return Reply::Received;
}

BootloaderClient::Reply BootloaderClient::ReceiveWaiting(SI_HANDLE handle,
                                                         std::span<uint8_t> bytes) {
  // Sleeps in the bridge until bytes come: many amplifiers updated at once must not each keep
  // a processor busy polling.
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto deadline = std::chrono::steady_clock::now() + kBootloaderReplyTimeout;
  std::size_t have = 0;
  while (have < bytes.size()) {
    const auto left = duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return Reply::TimedOut;
    uint32_t got = 0;
    const SI_STATUS status =
        m_bridge.ReadWithin(handle, bytes.data() + have, static_cast<uint32_t>(bytes.size() - have),
                            &got, static_cast<uint32_t>(left.count()));
    if (status == SI_READ_TIMED_OUT)
      return Reply::TimedOut;
    if (status != SI_SUCCESS)
      return Reply::Failed;
    have += got;
  }
  return Reply::Received;
}

bool BootloaderClient::ReceiveStatus(SI_HANDLE handle, bool* timedOut) {
  std::array<uint8_t, 1> status{};
  switch (Receive(handle, status)) {
    case Reply::Received:
      return status[0] == 0;
    case Reply::TimedOut:
      if (timedOut)
        *timedOut = true;
      return true;
    case Reply::Failed:
      break;
  }
  return false;
}

bool BootloaderClient::StatusRequest(SI_HANDLE handle, std::span<const uint8_t> request) {
  return Send(handle, request) && ReceiveStatus(handle);
}

bool BootloaderClient::GetBootloaderInfo(SI_HANDLE handle) {
  const std::array<uint8_t, 1> request{kRequestInfo};
  if (!Send(handle, request))
    return false;
  std::array<uint8_t, kInfoSize> info{};
  if (Receive(handle, info) != Reply::Received)
    return false;
  m_info.signature = static_cast<uint16_t>(info[6] << 8 | info[7]);
  m_info.deviceCode = info[8];
  return true;
}

bool BootloaderClient::SelectPage(SI_HANDLE handle, uint8_t page) {
  const std::array<uint8_t, 2> request{kRequestSelectPage, page};
  return StatusRequest(handle, request);
}

bool BootloaderClient::ErasePage(SI_HANDLE handle, uint8_t page) {
  const std::array<uint8_t, 1> request{kRequestErasePage};
  return SelectPage(handle, page) && StatusRequest(handle, request);
}

bool BootloaderClient::WriteHalf(SI_HANDLE handle, uint8_t page, uint8_t half,
                                 const FirmwareImage& image, uint16_t& deviceCrc) {
  std::array<uint8_t, kWriteRequestSize> request{};
  request[0] = kRequestWriteHalf;
  request[1] = half;
  const std::size_t from = page * kFlashPageSize + half * kTransferSize;
  std::copy_n(image.image.begin() + from, kTransferSize, request.begin() + 2);
  if (!Send(handle, request))
    return false;

  // A reply field that does not come ends the request without reading further: what was
  // not written shows up in the page's CRC.
  bool timedOut = false;
  if (!ReceiveStatus(handle, &timedOut))
    return false;
  if (timedOut)
    return true;
  if (!ReceiveStatus(handle, &timedOut))
    return false;
  if (timedOut || half == 0)
    return true;

  std::array<uint8_t, 2> crc{};
  switch (Receive(handle, crc)) {
    case Reply::Received:
      deviceCrc = static_cast<uint16_t>(crc[0] << 8 | crc[1]);
      return true;
    case Reply::TimedOut:
      return true;
    case Reply::Failed:
      break;
  }
  return false;
}

bool BootloaderClient::WritePage(SI_HANDLE handle, uint8_t page, const FirmwareImage& image,
                                 uint16_t& deviceCrc) {
  if (page >= kPageCount)
    return false;
  return ErasePage(handle, page) && WriteHalf(handle, page, 0, image, deviceCrc) &&
         WriteHalf(handle, page, 1, image, deviceCrc);
}

bool BootloaderClient::SetFlashKeys(SI_HANDLE handle, uint8_t key1, uint8_t key2) {
  const std::array<uint8_t, 3> request{kRequestFlashKeys, key1, key2};
  return StatusRequest(handle, request);
}

bool BootloaderClient::IdentifyBootloader(SI_HANDLE handle) {
  if (!handle)
    return false;
  if (!GetBootloaderInfo(handle))
    return Fail("Error reading device bootloader version");
  const std::optional<ControllerRow> controller = FindController(m_info.deviceCode);
  if (!controller)
    return Fail(
        "This device has a version of the bootloader firmware that is incompatible with this "
        "bootloader software");
  m_info.signaturePage = controller->signaturePage;
  return true;
}

bool BootloaderClient::CheckImageFits(const FirmwareImage& image) {
  const std::optional<ControllerRow> controller = FindController(m_info.deviceCode);
  if (!controller || m_info.signaturePage == 0)
    return Fail("Error reading device bootloader version");
  const std::size_t flashPages = controller->flashKilobytes * 1024 / kFlashPageSize;
  for (std::size_t page = flashPages; page < kPageCount; ++page) {
    if (image.pageHasData[page])
      return Fail("This firmware image does not fit this device: page " + std::to_string(page) +
                  " lies beyond its " + std::to_string(controller->flashKilobytes) +
                  " KB of flash. Nothing was written.");
  }
  return true;
}

bool BootloaderClient::RequestRestart(SI_HANDLE handle) {
  const std::array<uint8_t, 1> request{kRequestRestart};
  return Send(handle, request);
}

bool BootloaderClient::ProgramImage(SI_HANDLE handle, const FirmwareImage& image,
                                    ProgressIndicator* progress) {
  const unsigned signaturePage = m_info.signaturePage;
  // Without a controller identified there is no signature page, and an erase of page 0
  // would reach the bootloader's own flash: send nothing.
  if (signaturePage <= kFirstApplicationPage || signaturePage >= kPageCount)
    return Fail("Error reading device bootloader version");

  if (!SetFlashKeys(handle, kFlashKey1, kFlashKey2))
    return Fail("Error setting Flash key codes");
  // From here on the device holds no valid signature until it is written again.
  if (!ErasePage(handle, static_cast<uint8_t>(signaturePage)))
    return Fail("Error erasing Validation Signature page");

  int pages = 0;
  for (unsigned page = kFirstApplicationPage; page < signaturePage; ++page) {
    if (image.pageHasData[page])
      ++pages;
  }
  if (progress) {
    progress->SetRange(0, pages);
    progress->SetPosition(0);
    progress->SetVisible(true);
  }

  for (unsigned page = kFirstApplicationPage; page < signaturePage; ++page) {
    if (!image.pageHasData[page])
      continue;
    uint16_t deviceCrc = 0;  // a CRC that never comes compares as 0
    if (!WritePage(handle, static_cast<uint8_t>(page), image, deviceCrc))
      return Fail("Error Writing Page " + std::to_string(page));
    const std::span<const uint8_t> bytes(image.image.data() + page * kFlashPageSize,
                                         kFlashPageSize);
    if (Crc16Kermit(bytes) != deviceCrc)
      return Fail("CRC Mismatch on Page " + std::to_string(page));
    if (progress)
      progress->Step();
  }
  if (progress)
    progress->SetVisible(false);

  const std::array<uint8_t, 3> seal{kRequestSignature,
                                    static_cast<uint8_t>(kValidationSignature & 0xFF),
                                    static_cast<uint8_t>(kValidationSignature >> 8)};
  if (!StatusRequest(handle, seal))
    return Fail("Error writing Validation Signature");

  if (!IdentifyBootloader(handle))
    return false;
  if (m_info.signature != kValidationSignature)
    return Fail("Validation Signature Mismatch");

  if (!SetFlashKeys(handle, 0, 0))
    return Fail("Error clearing Flash key codes");
  return true;
}

}  // namespace jx
