/*
 * Bridge gathers devices from its backends, USB first and then the bus, into one listing. It hands
 * out numeric ids, cast to pointers, as handles. GetProductString, Open and HandleReachesDevice
 * look indices up in m_listing, and only GetNumDevices replaces it, so indices refer to the latest
 * GetNumDevices. m_mutex guards the listing and both handle maps. Backend calls, opens and closes
 * run outside it on a copied DeviceRecord. Close parks a handle in m_closing while its device
 * closes, so FindForTransfer still reaches it.
 */
#include "bridge.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bridge_diagnostics.h"
#include "bus_backend.h"
#include "libusb_api.h"
#include "usb_backend.h"

namespace jxbridge {

namespace {

// An id of 0 is never issued because m_nextHandle starts at 1, so a null handle finds nothing in
// m_handles.
SI_HANDLE ToHandle(uint64_t id) {
  return reinterpret_cast<SI_HANDLE>(static_cast<uintptr_t>(id));
}
uint64_t ToId(SI_HANDLE handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

}  // namespace

Bridge& Bridge::Instance() {
  static Bridge bridge;
  return bridge;
}

Bridge::Bridge() {
  auto usb = std::make_unique<UsbBackend>(std::make_shared<LibusbApi>());
  m_usb = usb.get();
  m_backends.push_back(std::move(usb));
  m_backends.push_back(std::make_unique<BusBackend>());
}

Bridge::~Bridge() {
  // The map is swapped out under the lock so that each DeviceHandle::Close runs without holding
  // m_mutex.
  std::map<uint64_t, std::shared_ptr<DeviceHandle>> handles;
  {
    std::lock_guard lock(m_mutex);
    handles.swap(m_handles);
  }
  for (auto& [id, handle] : handles) {
    handle->Close();
  }
}

SI_STATUS Bridge::GetNumDevices(uint32_t* count) {
  if (count == nullptr) {
    return SI_INVALID_PARAMETER;
  }
  // Listing may wait for a device that is still attaching: done outside the lock.
  std::vector<DeviceRecord> listing;
  uint32_t denied = 0;
  // Records are appended in m_backends order, so USB devices take the lowest indices and bus
  // devices follow them.
  for (const auto& backend : m_backends) {
    std::vector<DeviceRecord> devices = backend->List();
    denied += backend->DeniedCount();
    std::move(devices.begin(), devices.end(), std::back_inserter(listing));
  }
  std::lock_guard lock(m_mutex);
  // Told when it changes, not at every look of a program that polls.
  if (listing.size() != m_listing.size() || denied != m_denied) {
    JX_BRIDGE_DIAG("listing: " << listing.size() << " device(s), " << denied
                               << " attached but not permitted");
  }
  m_listing = std::move(listing);
  m_denied = denied;
  *count = static_cast<uint32_t>(m_listing.size());
  return SI_SUCCESS;
}

bool Bridge::UsbLists(const std::string& linkName) {
  return m_usb->Lists(linkName);
}

SI_STATUS Bridge::GetNumDeniedDevices(uint32_t* count) const {
  if (count == nullptr) {
    return SI_INVALID_PARAMETER;
  }
  std::lock_guard lock(m_mutex);
  *count = m_denied;
  return SI_SUCCESS;
}

SI_STATUS Bridge::GetProductString(uint32_t index, char* buffer, uint32_t size, uint32_t option) {
  if (buffer == nullptr || size == 0) {
    return SI_INVALID_PARAMETER;
  }
  DeviceRecord record;
  {
    std::lock_guard lock(m_mutex);
    // The index counts into the listing of the most recent GetNumDevices, not into the devices
    // attached now.
    if (index >= m_listing.size()) {
      return SI_DEVICE_NOT_FOUND;
    }
    record = m_listing[index];
  }
  const std::string* text = nullptr;
  switch (option) {
    case SI_RETURN_SERIAL_NUMBER:
      text = &record.texts.serial;
      break;
    case SI_RETURN_DESCRIPTION:
      text = &record.texts.description;
      break;
    case SI_RETURN_LINK_NAME:
      text = &record.texts.link;
      break;
    case SI_RETURN_VID:
      text = &record.texts.vendorId;
      break;
    case SI_RETURN_PID:
      text = &record.texts.productId;
      break;
    default:
      return SI_INVALID_PARAMETER;
  }
  // A device that left, or re-attached under its name with other texts, is not the device of
  // the listing any more.
  if (!record.backend->IsAttached(record)) {
    return SI_DEVICE_NOT_FOUND;
  }
  // Example: a 10-character serial into a buffer of size 4 copies 3 bytes plus the terminator.
  // Larger buffers are still capped at SI_MAX_DEVICE_STRLEN - 1 bytes. size - 1 cannot wrap
  // because size 0 was rejected above.
  const size_t length =
      std::min<size_t>({text->size(), static_cast<size_t>(size) - 1, SI_MAX_DEVICE_STRLEN - 1});
  std::memcpy(buffer, text->data(), length);
  buffer[length] = '\0';
  return SI_SUCCESS;
}

SI_STATUS Bridge::Open(uint32_t index, SI_HANDLE* handle) {
  if (handle == nullptr) {
    return SI_INVALID_PARAMETER;
  }
  *handle = nullptr;
  DeviceRecord record;
  uint64_t id = 0;
  {
    std::lock_guard lock(m_mutex);
    if (index >= m_listing.size()) {
      return SI_DEVICE_NOT_FOUND;
    }
    record = m_listing[index];
    // The id is reserved under the lock before the slow open, so concurrent opens get distinct
    // ids; a failed open leaves its id unused.
    id = m_nextHandle++;
  }
  SI_STATUS status = SI_DEVICE_IO_FAILED;
  std::unique_ptr<Transport> transport = record.backend->Open(record, &status);
  if (!transport) {
    JX_BRIDGE_DIAG(
        "open " << record.texts.link << " failed: status " << status
                << (status == SI_DEVICE_IO_FAILED ? " (held by another program, or refused)" : ""));
    return status;
  }
  JX_BRIDGE_DIAG("open " << record.texts.link << " (serial " << record.texts.serial << ")");
  std::shared_ptr<DeviceHandle> device;
  try {
    device = std::make_shared<DeviceHandle>(id, std::move(transport), record);
  } catch (const std::bad_alloc&) {
    return SI_SYSTEM_ERROR;
  }
  // When Start fails, the device is never registered, and *handle stays null.
  if (!device->Start()) {
    return SI_SYSTEM_ERROR;
  }
  std::lock_guard lock(m_mutex);
  m_handles.emplace(id, std::move(device));
  *handle = ToHandle(id);
  return SI_SUCCESS;
}

SI_STATUS Bridge::HandleReachesDevice(SI_HANDLE handle, uint32_t index, int32_t* reaches) {
  if (reaches == nullptr) {
    return SI_INVALID_PARAMETER;
  }
  const std::shared_ptr<DeviceHandle> device = Find(handle);
  if (!device) {
    return SI_INVALID_HANDLE;
  }
  DeviceRecord listed;
  {
    std::lock_guard lock(m_mutex);
    if (index >= m_listing.size()) {
      return SI_DEVICE_NOT_FOUND;
    }
    listed = m_listing[index];
  }
  // The same attachment, and still there: a handle whose device left keeps failing even when
  // the device has come back under its name meanwhile.
  *reaches = device->Origin().IsSameDevice(listed) && !device->HasEnded() &&
                     listed.backend->IsAttached(listed)
                 ? 1
                 : 0;
  return SI_SUCCESS;
}

void Bridge::UseUsbApi(std::shared_ptr<UsbApi> api) {
  auto usb = std::make_unique<UsbBackend>(std::move(api));
  m_usb = usb.get();
  // The constructor put the USB backend first, so replacing the front element swaps it; m_usb is
  // repointed to the new one.
  m_backends.front() = std::move(usb);
}

SI_STATUS Bridge::Close(SI_HANDLE handle) {
  std::shared_ptr<DeviceHandle> device;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_handles.find(ToId(handle));
    if (it == m_handles.end()) {
      return SI_INVALID_HANDLE;
    }
    // A second reference is kept because the map entry is moved into m_closing on the next line.
    device = it->second;
    m_closing.emplace(it->first, std::move(it->second));
    m_handles.erase(it);
  }
  // Outside the lock, so transfers finishing during the close can still call FindForTransfer and
  // find the handle in m_closing.
  device->Close();
  std::lock_guard lock(m_mutex);
  // Only after Close returns does FindForTransfer stop finding this id.
  m_closing.erase(ToId(handle));
  return SI_SUCCESS;
}

std::shared_ptr<DeviceHandle> Bridge::Find(SI_HANDLE handle) const {
  std::lock_guard lock(m_mutex);
  auto it = m_handles.find(ToId(handle));
  return it == m_handles.end() ? nullptr : it->second;
}

std::shared_ptr<DeviceHandle> Bridge::FindForTransfer(SI_HANDLE handle) const {
  return FindForTransfer(ToId(handle));
}

std::shared_ptr<DeviceHandle> Bridge::FindForTransfer(uint64_t id) const {
  std::lock_guard lock(m_mutex);
  // Open handles are searched first; m_closing is consulted only for ids whose Close is still
  // running.
  if (auto it = m_handles.find(id); it != m_handles.end()) {
    return it->second;
  }
  auto it = m_closing.find(id);
  return it == m_closing.end() ? nullptr : it->second;
}

void Bridge::SetTimeouts(uint32_t readMs, uint32_t writeMs) {
  // Atomic stores let ReadTimeout and WriteTimeout read the values without taking m_mutex.
  m_readTimeout.store(readMs);
  m_writeTimeout.store(writeMs);
}

}  // namespace jxbridge
