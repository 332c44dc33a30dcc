#include "usb_backend.h"

#include <algorithm>
#include <tuple>

#include "usb_ids.h"
#include "usb_transport.h"

namespace jxbridge {

namespace {

struct Found {
  DeviceRecord record;
  uint8_t bus = 0;
  std::vector<uint8_t> ports;
};

}  // namespace

UsbBackend::UsbBackend(std::shared_ptr<UsbApi> api) : m_api(std::move(api)) {}

bool UsbBackend::EnsureContext() {
  // Tried again at each listing: a context that could not be made (no USB in a container) is
  // no error, and one made later is used from then on.
  std::lock_guard lock(m_initMutex);
  if (!m_ready) {
    m_ready = m_api->Init() == UsbApi::kSuccess;
  }
  return m_ready;
}

void UsbBackend::Unref(std::vector<UsbApi::Device>& devices) {
  for (UsbApi::Device device : devices) {
    m_api->UnrefDevice(device);
  }
  devices.clear();
}

std::vector<DeviceRecord> UsbBackend::List() {
  std::vector<DeviceRecord> listing;
  if (!EnsureContext()) {
    m_denied.store(0);
    return listing;
  }
  std::vector<UsbApi::Device> devices = m_api->GetDevices();
  std::vector<Found> found;
  std::vector<StringsKey> attached;
  uint32_t denied = 0;
  for (UsbApi::Device device : devices) {
    UsbApi::DeviceInfo info;
    if (m_api->GetDeviceInfo(device, &info) != UsbApi::kSuccess ||
        !UsbIds::IsBridge(info.vendorId, info.productId)) {
      continue;  // other devices are never opened
    }
    Found entry;
    entry.bus = info.bus;
    entry.ports = info.ports;
    DeviceTexts& texts = entry.record.texts;
    const StringsKey key{info.bus, info.address};
    const StoredStrings seen{info.vendorId, info.productId, info.ports, {}, {}};
    if (const std::optional<StoredStrings> stored = StoredFor(key, seen)) {
      texts.serial = stored->serial;
      texts.description = stored->description;
    } else {
      const int read = ReadStrings(device, info, &texts);
      if (read == UsbApi::kErrorAccess) {
        ++denied;
        continue;
      }
      if (read != UsbApi::kSuccess) {
        continue;  // left while it was read, or does not answer: not a device to offer
      }
      StoredStrings strings = seen;
      strings.serial = texts.serial;
      strings.description = texts.description;
      std::lock_guard lock(m_stringsMutex);
      m_strings[key] = std::move(strings);
    }
    attached.push_back(key);
    texts.link = UsbIds::LinkName(info.bus, info.ports);
    texts.vendorId = UsbIds::Text(info.vendorId);
    texts.productId = UsbIds::Text(info.productId);
    entry.record.name = texts.link;
    entry.record.location = texts.link;
    entry.record.attachment = {info.bus, info.address, 0, 0};
    entry.record.backend = this;
    found.push_back(std::move(entry));
  }
  Unref(devices);
  {
    // A bus address is reused only after its device has gone, and then by another device:
    // what is not attached now is forgotten.
    std::lock_guard lock(m_stringsMutex);
    std::erase_if(m_strings, [&](const auto& entry) {
      return std::find(attached.begin(), attached.end(), entry.first) == attached.end();
    });
  }
  m_denied.store(denied);
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return std::tie(a.bus, a.ports) < std::tie(b.bus, b.ports);
  });
  for (Found& entry : found) {
    listing.push_back(std::move(entry.record));
  }
  return listing;
}

std::optional<UsbBackend::StoredStrings> UsbBackend::StoredFor(const StringsKey& key,
                                                               const StoredStrings& seen) {
  std::lock_guard lock(m_stringsMutex);
  const auto it = m_strings.find(key);
  if (it == m_strings.end() || it->second.vendorId != seen.vendorId ||
      it->second.productId != seen.productId || it->second.ports != seen.ports) {
    return std::nullopt;
  }
  return it->second;
}

int UsbBackend::ReadStrings(UsbApi::Device device, const UsbApi::DeviceInfo& info,
                            DeviceTexts* texts) {
  // A second handle only reads string descriptors: a device one of our handles has open is
  // not disturbed (nothing is claimed, no request of the line is sent).
  UsbApi::Handle handle = nullptr;
  if (const int opened = m_api->Open(device, &handle); opened != UsbApi::kSuccess) {
    return opened;
  }
  int result = m_api->GetString(handle, info.serialIndex, &texts->serial);
  if (result == UsbApi::kSuccess) {
    result = m_api->GetString(handle, info.productIndex, &texts->description);
  }
  m_api->Close(handle);
  return result == UsbApi::kErrorAccess ? UsbApi::kErrorIo : result;
}

UsbApi::Device UsbBackend::FindDevice(const DeviceRecord& record) {
  return FindBridge([&](const UsbApi::DeviceInfo& info) {
    return info.bus == record.attachment.device && info.address == record.attachment.inode &&
           UsbIds::LinkName(info.bus, info.ports) == record.name &&
           UsbIds::Text(info.vendorId) == record.texts.vendorId &&
           UsbIds::Text(info.productId) == record.texts.productId;
  });
}

UsbApi::Device UsbBackend::FindBridge(
    const std::function<bool(const UsbApi::DeviceInfo&)>& matches) {
  if (!EnsureContext()) {
    return nullptr;
  }
  std::vector<UsbApi::Device> devices = m_api->GetDevices();
  UsbApi::Device match = nullptr;
  for (auto it = devices.begin(); it != devices.end(); ++it) {
    UsbApi::DeviceInfo info;
    if (m_api->GetDeviceInfo(*it, &info) == UsbApi::kSuccess &&
        UsbIds::IsBridge(info.vendorId, info.productId) && matches(info)) {
      match = *it;
      devices.erase(it);
      break;
    }
  }
  Unref(devices);
  return match;
}

bool UsbBackend::Lists(const std::string& linkName) {
  UsbApi::Device device = FindBridge([&](const UsbApi::DeviceInfo& info) {
    return UsbIds::LinkName(info.bus, info.ports) == linkName;
  });
  if (device == nullptr) {
    return false;
  }
  m_api->UnrefDevice(device);
  return true;
}

bool UsbBackend::IsAttached(const DeviceRecord& record) {
  UsbApi::Device device = FindDevice(record);
  if (device == nullptr) {
    return false;
  }
  m_api->UnrefDevice(device);
  return true;
}

std::unique_ptr<Transport> UsbBackend::Open(const DeviceRecord& record, SI_STATUS* status) {
  // One open at a time, so that two handles opened together still share one connection.
  std::lock_guard lock(m_openMutex);
  const auto key = std::make_pair(record.attachment.device, record.attachment.inode);
  std::shared_ptr<UsbConnection> connection = m_connections[key].lock();
  if (connection && connection->HasEnded()) {
    connection.reset();
  }
  if (connection && !IsAttached(record)) {
    *status = SI_DEVICE_NOT_FOUND;
    return nullptr;
  }
  if (!connection) {
    // Nothing of ours has it open: opened now, with the line requests.
    UsbApi::Device device = FindDevice(record);
    if (device == nullptr) {
      *status = SI_DEVICE_NOT_FOUND;
      return nullptr;
    }
    UsbApi::Endpoints endpoints;
    UsbApi::Handle handle = nullptr;
    int result = m_api->GetEndpoints(device, &endpoints);
    if (result == UsbApi::kSuccess) {
      result = m_api->Open(device, &handle);
    }
    m_api->UnrefDevice(device);
    if (result != UsbApi::kSuccess) {
      *status = result == UsbApi::kErrorNoDevice ? SI_DEVICE_NOT_FOUND : SI_DEVICE_IO_FAILED;
      return nullptr;
    }
    connection = std::make_shared<UsbConnection>(m_api, handle, endpoints);
    *status = connection->Start();
    if (*status != SI_SUCCESS) {
      return nullptr;  // the connection undoes what it did, and closes the handle
    }
    m_connections[key] = connection;
  }
  std::erase_if(m_connections, [](const auto& entry) { return entry.second.expired(); });
  auto transport = std::make_unique<UsbTransport>(std::move(connection));
  if (!transport->Subscribed()) {
    *status = SI_SYSTEM_ERROR;
    return nullptr;
  }
  *status = SI_SUCCESS;
  return transport;
}

}  // namespace jxbridge
