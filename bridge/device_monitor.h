// Reports bridge devices arriving and leaving. Bus devices are followed with inotify on the bus
// directory, and on the nearest existing directory above it so that a bus directory made (or
// made again) later is seen. Real USB hot-plug (libudev) feeds the same queue, where there is
// udev; other USB devices come with their own class tag.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <vector>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "bus_backend.h"
#include "si_usbxp.h"
#include "udev_monitor.h"

namespace jxbridge {

class DeviceMonitor {
 public:
  // Events kept for a caller that does not read them; the oldest go beyond this.
  static constexpr size_t kMaxQueuedEvents = 4096;

  // Follows USB through libudev.
  DeviceMonitor();
  // Answers whether the USB listing has a bridge device of a link name yet.
  using UsbListed = std::function<bool(const std::string& linkName)>;
  // udev may tell of a USB device a moment before libusb lists it: an arrival of a bridge
  // device is held until the listing has it, for this long at most.
  static constexpr std::chrono::milliseconds kArrivalHold{1000};
  static constexpr std::chrono::milliseconds kArrivalRecheck{10};

  // Follows USB through `udev` (nullptr: bus devices only). Without `listed`, arrivals are
  // reported at once.
  explicit DeviceMonitor(std::unique_ptr<UdevApi> udev, UsbListed listed = {});
  ~DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

  // Sets up the watches, takes the devices attached now as known (they are not reported) and
  // starts the watching thread. False when inotify or the thread is unavailable.
  bool Start();

  int Descriptor() const { return m_readyFd; }
  int Read(SI_DEVICE_EVENT* events, int maxEvents);

 private:
  void Run();
  void Watch();
  // Reads the pending inotify events; *relist when the whole bus must be listed again.
  void HandleInotify(bool* relist);
  void HandleFileEvent(uint32_t mask, std::string_view file);
  void Relist();
  void Report(bool arrived, const std::string& name,
              const char* interfaceClass = SI_BRIDGE_INTERFACE_CLASS);
  void HandleUsb();
  // Reports the held arrivals that the listing has now, or that were held long enough.
  void ReleaseArrivals();

  struct HeldArrival {
    std::string name;
    std::chrono::steady_clock::time_point until;
  };

  std::filesystem::path m_directory;
  BusBackend m_bus;
  UdevMonitor m_usb;
  UsbListed m_usbListed;
  std::vector<HeldArrival> m_held;  // the watching thread's own
  int m_inotifyFd = -1;
  int m_stopFd = -1;
  int m_readyFd = -1;
  int m_directoryWatch = -1;
  int m_ancestorWatch = -1;
  std::string m_ancestorChild;    // the name under the watched ancestor that leads to the bus
  std::set<std::string> m_known;  // names of the devices present; the watching thread's own
  std::thread m_thread;

  std::mutex m_mutex;
  std::deque<SI_DEVICE_EVENT> m_events;
};

}  // namespace jxbridge
