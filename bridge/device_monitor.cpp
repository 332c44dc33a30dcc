#include "device_monitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "bridge.h"
#include "bus_location.h"
#include "libudev_api.h"

namespace jxbridge {

namespace {

constexpr uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kAncestorEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::filesystem::path AbsoluteBusDirectory() {
  std::error_code error;
  std::filesystem::path directory = std::filesystem::absolute(BusLocation::Directory(), error);
  return error ? BusLocation::Directory() : directory.lexically_normal();
}

bool IsDirectory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

DeviceMonitor::DeviceMonitor()
    : DeviceMonitor(std::make_unique<LibudevApi>(), [](const std::string& linkName) {
        return Bridge::Instance().UsbLists(linkName);
      }) {}

DeviceMonitor::DeviceMonitor(std::unique_ptr<UdevApi> udev, UsbListed listed)
    : m_directory(AbsoluteBusDirectory()),
      m_bus(m_directory),
      m_usb(std::move(udev)),
      m_usbListed(std::move(listed)) {}

DeviceMonitor::~DeviceMonitor() {
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
    m_thread.join();
  }
  for (const int fd : {m_inotifyFd, m_stopFd, m_readyFd}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

bool DeviceMonitor::Start() {
  m_inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  m_stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m_readyFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_inotifyFd < 0 || m_stopFd < 0 || m_readyFd < 0) {
    return false;
  }
  // Without udev (a container, a machine without it) only the bus is followed.
  m_usb.Start();
  // Watches first, then the listing: a device attaching in between is both listed and
  // watched, and the listing after its event finds nothing new.
  Watch();
  for (const DeviceRecord& record : m_bus.List()) {
    m_known.insert(record.name);
  }
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void DeviceMonitor::Watch() {
  // The parent is watched even while the bus directory exists, so that its removal and
  // re-creation are followed; while it is missing, the nearest directory above that exists.
  // A directory made between looking and watching announces nothing: so look again until the
  // watched one is still the nearest (bounded, for a path that keeps changing).
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path child = m_directory;
    std::filesystem::path ancestor = m_directory.parent_path();
    while (!IsDirectory(ancestor) && ancestor.has_relative_path()) {
      child = ancestor;
      ancestor = ancestor.parent_path();
    }
    const int watch = ::inotify_add_watch(m_inotifyFd, ancestor.c_str(), kAncestorEvents);
    if (m_ancestorWatch >= 0 && watch != m_ancestorWatch) {
      ::inotify_rm_watch(m_inotifyFd, m_ancestorWatch);
    }
    m_ancestorWatch = watch;
    m_ancestorChild = child.filename().string();
    if (child == m_directory || !IsDirectory(child)) {
      break;
    }
  }
  // Checked after the parent's watch is in place, so that a directory made now is seen one way
  // or the other.
  if (m_directoryWatch < 0 && IsDirectory(m_directory)) {
    m_directoryWatch = ::inotify_add_watch(m_inotifyFd, m_directory.c_str(), kDirectoryEvents);
  }
}

void DeviceMonitor::Run() {
  for (;;) {
    pollfd entries[3] = {
        {m_inotifyFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}, {m_usb.Descriptor(), POLLIN, 0}};
    // While arrivals are held, the listing is looked at again every few milliseconds.
    const int timeout = m_held.empty() ? -1 : static_cast<int>(kArrivalRecheck.count());
    if (::poll(entries, 3, timeout) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (entries[1].revents != 0) {
      return;
    }
    if (entries[2].revents != 0) {
      HandleUsb();
    }
    ReleaseArrivals();
    bool relist = false;
    HandleInotify(&relist);
    if (relist) {
      Relist();
    }
  }
}

void DeviceMonitor::HandleInotify(bool* relist) {
  alignas(inotify_event) char buffer[16384];
  bool rewatch = false;
  for (;;) {
    const ssize_t n = ::read(m_inotifyFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::string_view name = event->len > 0 ? std::string_view(event->name) : "";
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        rewatch = true;
        *relist = true;
        continue;
      }
      if (event->wd == m_directoryWatch) {
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
          // A directory moved away keeps its watch: dropped, so that whatever comes to the
          // bus's path is watched instead.
          if ((event->mask & IN_MOVE_SELF) != 0) {
            ::inotify_rm_watch(m_inotifyFd, m_directoryWatch);
          }
          if ((event->mask & (IN_IGNORED | IN_MOVE_SELF)) != 0) {
            m_directoryWatch = -1;
          }
          rewatch = true;
          *relist = true;
          continue;
        }
        if (name.empty()) {
          *relist = true;  // the directory's own mode or owner: trusted or not any more
        } else {
          HandleFileEvent(event->mask, name);
        }
      }
      if (event->wd == m_ancestorWatch) {
        if ((event->mask & IN_IGNORED) != 0) {
          m_ancestorWatch = -1;
        }
        if (name.empty() || name == m_ancestorChild) {
          rewatch = true;
          *relist = true;
        }
      }
    }
  }
  if (rewatch) {
    Watch();
  }
}

void DeviceMonitor::HandleFileEvent(uint32_t mask, std::string_view file) {
  // Each event is handled in its turn, so that events are reported in the order things
  // happened. Every socket comes and goes with exactly one event each, so names are enough to
  // follow devices (inode numbers are reused at once).
  constexpr std::string_view kSocket = ".sock";
  constexpr std::string_view kDescription = ".json";
  std::string_view suffix;
  if (file.ends_with(kSocket)) {
    suffix = kSocket;
  } else if (file.ends_with(kDescription)) {
    suffix = kDescription;
  } else {
    return;
  }
  const std::string name(file.substr(0, file.size() - suffix.size()));
  if ((mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
    if (suffix == kSocket && m_known.erase(name) != 0) {
      Report(false, name);
    }
    return;
  }
  if ((mask & (IN_CREATE | IN_MOVED_TO)) == 0 || m_known.count(name) != 0) {
    return;
  }
  // What is there now may be newer than the event (even a later device under the name); its own
  // events follow, and keep the count of arrivals and removals right. A socket whose
  // description is not readable yet is waited for a moment.
  const auto giveUp = std::chrono::steady_clock::now() + BusBackend::kSettleTime;
  DeviceRecord record;
  BusBackend::Lookup lookup = m_bus.Find(name, &record);
  while (lookup == BusBackend::Lookup::Unsettled && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lookup = m_bus.Find(name, &record);
  }
  if (lookup == BusBackend::Lookup::Device) {
    m_known.insert(name);
    Report(true, name);
  }
}

void DeviceMonitor::Relist() {
  std::set<std::string> now;
  for (const DeviceRecord& record : m_bus.List()) {
    now.insert(record.name);
  }
  for (auto it = m_known.begin(); it != m_known.end();) {
    if (now.count(*it) == 0) {
      Report(false, *it);
      it = m_known.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string& name : now) {
    if (m_known.insert(name).second) {
      Report(true, name);
    }
  }
}

void DeviceMonitor::HandleUsb() {
  for (const UdevMonitor::Change& change : m_usb.Take()) {
    if (change.bridge && m_usbListed) {
      const auto held = std::find_if(m_held.begin(), m_held.end(),
                                     [&](const HeldArrival& h) { return h.name == change.name; });
      if (change.arrived) {
        if (held == m_held.end()) {
          // Reported when a listing made after the event can open it.
          m_held.push_back({change.name, std::chrono::steady_clock::now() + kArrivalHold});
        }
        continue;
      }
      if (held != m_held.end()) {
        m_held.erase(held);  // gone before it could be listed: nobody heard of it
        continue;
      }
    }
    Report(change.arrived, change.name,
           change.bridge ? SI_BRIDGE_INTERFACE_CLASS : SI_USB_DEVICE_INTERFACE_CLASS);
  }
}

void DeviceMonitor::ReleaseArrivals() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(m_held, [&](const HeldArrival& held) {
    if (now < held.until && !m_usbListed(held.name)) {
      return false;
    }
    Report(true, held.name, SI_BRIDGE_INTERFACE_CLASS);
    return true;
  });
}

void DeviceMonitor::Report(bool arrived, const std::string& name, const char* interfaceClass) {
  SI_DEVICE_EVENT event{};
  event.arrived = arrived ? 1 : 0;
  std::strncpy(event.interfaceClass, interfaceClass, sizeof event.interfaceClass - 1);
  std::strncpy(event.name, name.c_str(), sizeof event.name - 1);
  std::lock_guard lock(m_mutex);
  if (m_events.size() == kMaxQueuedEvents) {
    m_events.pop_front();
  }
  m_events.push_back(event);
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(m_readyFd, &one, sizeof one);
}

int DeviceMonitor::Read(SI_DEVICE_EVENT* events, int maxEvents) {
  std::lock_guard lock(m_mutex);
  int count = 0;
  while (count < maxEvents && !m_events.empty()) {
    events[count++] = m_events.front();
    m_events.pop_front();
  }
  if (m_events.empty()) {
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_readyFd, &value, sizeof value);
  }
  return count;
}

}  // namespace jxbridge
