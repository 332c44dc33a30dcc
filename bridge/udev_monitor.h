// Real USB hot-plug: turns udev's events for USB devices into arrivals and removals, each
// named as the USB listing names the device, and told whether it is a bridge device.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "udev_api.h"

namespace jxbridge {

class UdevMonitor {
 public:
  struct Change {
    bool arrived = false;
    bool bridge = false;  // one of ours; else another USB device
    std::string name;     // the listing's link name, e.g. "usb-1-2.3"
    bool operator==(const Change&) const = default;
  };

  explicit UdevMonitor(std::unique_ptr<UdevApi> api);

  // False where there is no udev; the monitor then reports nothing.
  bool Start();
  // Polls readable while events wait; -1 when not started.
  int Descriptor() const;
  // The changes of the events waiting now. Never waits.
  std::vector<Change> Take();

 private:
  // Whether the event's device is a bridge device, from its properties (udev's in any case).
  static bool IsBridge(const UdevApi::Event& event);

  std::unique_ptr<UdevApi> m_api;
  bool m_started = false;
  // DEVPATH of each device that arrived, and whether it is ours: a removal's properties may
  // lack what tells.
  std::map<std::string, bool> m_arrived;
};

}  // namespace jxbridge
