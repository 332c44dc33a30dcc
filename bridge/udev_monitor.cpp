/*
 * Turns events from a UdevApi into arrivals and removals of USB devices; nothing is reported
 * unless Start succeeded. Take drains at most 256 waiting events per call and keeps only "add" and
 * "remove". It names each device by its link name and decides whether it is a bridge from its
 * vendor and product properties. The verdict is stored per DEVPATH at arrival, so the matching
 * removal reuses it.
 */
#include "udev_monitor.h"

#include "usb_ids.h"

namespace jxbridge {

namespace {

std::string Property(const UdevApi::Event& event, const std::string& key) {
  const auto it = event.properties.find(key);
  return it == event.properties.end() ? std::string() : it->second;
}

}  // namespace

UdevMonitor::UdevMonitor(std::unique_ptr<UdevApi> api) : m_api(std::move(api)) {}

bool UdevMonitor::Start() {
  m_started = m_api != nullptr && m_api->Start() && m_api->Descriptor() >= 0;
  return m_started;
}

int UdevMonitor::Descriptor() const {
  return m_started ? m_api->Descriptor() : -1;
}

bool UdevMonitor::IsBridge(const UdevApi::Event& event) {
  std::optional<uint16_t> vendor = UsbIds::Parse(Property(event, "ID_VENDOR_ID"));
  std::optional<uint16_t> product = UsbIds::Parse(Property(event, "ID_MODEL_ID"));
  if (!vendor || !product) {
    // The kernel's own "vendor/product/release", lower-case hex without leading zeros.
    const std::string text = Property(event, "PRODUCT");
    const size_t first = text.find('/');
    // With no first slash the search gets npos and the check below returns false. For
    // "abc/12/100": first is 3, second is 6, vendor parses "abc" and product parses substr(4, 2),
    // "12".
    const size_t second = text.find('/', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos) {
      return false;
    }
    vendor = UsbIds::Parse(std::string_view(text).substr(0, first));
    product = UsbIds::Parse(std::string_view(text).substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
  }
  return vendor && product && UsbIds::IsBridge(*vendor, *product);
}

std::vector<UdevMonitor::Change> UdevMonitor::Take() {
  std::vector<Change> changes;
  if (!m_started) {
    return changes;
  }
  // Bounded, so that a flood of events cannot keep the monitor's thread here.
  for (int taken = 0; taken < 256; ++taken) {
    std::optional<UdevApi::Event> event = m_api->Receive();
    if (!event) {
      break;
    }
    const bool add = event->action == "add";
    if (!add && event->action != "remove") {
      continue;  // bind, change, ...: the device stays
    }
    std::string kernelName = event->sysname;
    if (kernelName.empty()) {
      // Without a sysname the devpath's last component is used; with no slash rfind's npos plus
      // one is 0, giving the whole devpath.
      kernelName = event->devpath.substr(event->devpath.rfind('/') + 1);
    }
    if (kernelName.empty()) {
      continue;
    }
    Change change;
    change.arrived = add;
    change.name = UsbIds::LinkName(kernelName);
    if (add) {
      change.bridge = IsBridge(*event);
      // A repeated "add" for one DEVPATH overwrites the stored verdict.
      m_arrived[event->devpath] = change.bridge;
    } else if (const auto known = m_arrived.find(event->devpath); known != m_arrived.end()) {
      change.bridge = known->second;
      m_arrived.erase(known);
    } else {
      // A removal never seen arriving, such as one already present before Start, is judged by its
      // own properties.
      change.bridge = IsBridge(*event);
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

}  // namespace jxbridge
