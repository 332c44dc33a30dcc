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
  DropQueued(handle);
  uint32_t written = 0;
  return m_bridge.Write(handle, request.data(), static_cast<uint32_t>(request.size()), &written) ==
             SI_SUCCESS &&
         written == request.size();
}

void BootloaderClient::DropQueued(SI_HANDLE handle) {
  // Read, not flushed: on USB a flush sends the device a purge request, and the device must
  // receive nothing but the requests themselves. Only what is queued now is taken, so that a
  // device that keeps sending cannot hold the request back.
  uint32_t queued = 0;
  uint32_t queueStatus = 0;
  if (m_bridge.CheckRXQueue(handle, &queued, &queueStatus) != SI_SUCCESS)
    return;
  std::array<uint8_t, 4096> scratch{};
  while (queued > 0) {
    uint32_t got = 0;
    const uint32_t wanted = std::min<uint32_t>(queued, scratch.size());
    if (m_bridge.Read(handle, scratch.data(), wanted, &got) != SI_SUCCESS || got == 0)
      return;
    m_droppedBytes += got;
    queued -= std::min(queued, got);
  }
}

bool BootloaderClient::Receive(SI_HANDLE handle, std::span<uint8_t> bytes) {
  return m_bridge.OwnWaits() ? ReceiveWaiting(handle, bytes) : ReceivePolling(handle, bytes);
}

bool BootloaderClient::ReceivePolling(SI_HANDLE handle, std::span<uint8_t> bytes) {
  // Busy polling without a pause: a page takes a few milliseconds, and any pause would add
  // to every one of the hundreds of replies of an update.
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    uint32_t queued = 0;
    uint32_t queueStatus = 0;
    // The bridge fails a queue check only for a device that has gone: nothing more comes.
    if (m_bridge.CheckRXQueue(handle, &queued, &queueStatus) != SI_SUCCESS)
      return false;
    if (queued >= bytes.size())
      break;
    if (std::chrono::steady_clock::now() - start >= kBootloaderReplyTimeout)
      return false;
  }
  uint32_t got = 0;
  return m_bridge.Read(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &got) ==
             SI_SUCCESS &&
         got == bytes.size();
}

bool BootloaderClient::ReceiveWaiting(SI_HANDLE handle, std::span<uint8_t> bytes) {
  // Sleeps in the bridge until bytes come: many amplifiers updated at once must not each keep
  // a processor busy polling.
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto deadline = std::chrono::steady_clock::now() + kBootloaderReplyTimeout;
  std::size_t have = 0;
  while (have < bytes.size()) {
    const auto left = duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    uint32_t got = 0;
    if (m_bridge.ReadWithin(handle, bytes.data() + have, static_cast<uint32_t>(bytes.size() - have),
                            &got, static_cast<uint32_t>(left.count())) != SI_SUCCESS)
      return false;
    have += got;
  }
  return true;
}

bool BootloaderClient::ReceiveStatus(SI_HANDLE handle) {
  std::array<uint8_t, 1> status{};
  return Receive(handle, status) && status[0] == 0;
}

bool BootloaderClient::StatusRequest(SI_HANDLE handle, std::span<const uint8_t> request) {
  return Send(handle, request) && ReceiveStatus(handle);
}

bool BootloaderClient::GetBootloaderInfo(SI_HANDLE handle) {
  const std::array<uint8_t, 1> request{kRequestInfo};
  if (!Send(handle, request))
    return false;
  std::array<uint8_t, kInfoSize> info{};
  if (!Receive(handle, info))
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
  if (!Send(handle, request) || !ReceiveStatus(handle) || !ReceiveStatus(handle))
    return false;
  if (half == 0)
    return true;
  std::array<uint8_t, 2> crc{};
  if (!Receive(handle, crc))
    return false;
  deviceCrc = static_cast<uint16_t>(crc[0] << 8 | crc[1]);
  return true;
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

std::string BootloaderClient::ProgramPage(SI_HANDLE handle, unsigned page,
                                          const FirmwareImage& image) {
  const std::span<const uint8_t> bytes(image.image.data() + page * kFlashPageSize, kFlashPageSize);
  const uint16_t expected = Crc16Kermit(bytes);
  std::string failure;
  // A page whose write or check went wrong on the way (a reply lost or garbled, the device
  // busy) is usually written whole the next time; one that fails every time is reported.
  for (int attempt = 0; attempt < kPageAttempts; ++attempt) {
    uint16_t deviceCrc = 0;
    if (!WritePage(handle, static_cast<uint8_t>(page), image, deviceCrc))
      failure = "Error Writing Page " + std::to_string(page);
    else if (deviceCrc != expected)
      failure = "CRC Mismatch on Page " + std::to_string(page);
    else
      return {};
  }
  return failure;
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
    const std::string failure = ProgramPage(handle, page, image);
    if (!failure.empty())
      return Fail(failure);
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
