#include "bus_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "bridge_diagnostics.h"
#include "bus_claim.h"
#include "bus_location.h"
#include "socket_transport.h"

namespace jxbridge {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kRetryPause{10};

// Reads NAME.json without following a symbolic link and without blocking on a FIFO planted in
// its place. Nothing when it is missing, not a regular file, too large or not well-formed.
std::optional<DeviceTexts> ReadDescription(int dirFd, const std::string& name) {
  const std::string file = name + ".json";
  const int fd = ::openat(dirFd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat info {};
  std::string text;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_size <= static_cast<off_t>(kMaxDeviceJsonSize);
  if (ok) {
    // One byte more than allowed, so that a file that grew since fstat is still refused.
    text.resize(kMaxDeviceJsonSize + 1);
    size_t done = 0;
    for (;;) {
      const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        ok = false;
      }
      if (n <= 0) {
        break;
      }
      done += static_cast<size_t>(n);
      if (done == text.size()) {
        break;
      }
    }
    text.resize(done);
  }
  ::close(fd);
  if (!ok) {
    return std::nullopt;
  }
  return DeviceJson::Parse(text);
}

}  // namespace

BusBackend::BusBackend(std::filesystem::path directory) : m_directory(std::move(directory)) {}

std::vector<DeviceRecord> BusBackend::List() {
  // A device that has just published its socket may not have a readable description yet
  // (servers of other makes may write it second): the listing is taken again for a moment.
  const auto giveUp = Clock::now() + kSettleTime;
  std::vector<DeviceRecord> devices;
  while (ListOnce(devices) == Scan::Unsettled && Clock::now() < giveUp) {
    std::this_thread::sleep_for(kRetryPause);
  }
  return devices;
}

std::filesystem::path BusBackend::CurrentDirectory() const {
  return m_directory.empty() ? BusLocation::Directory() : m_directory;
}

int BusBackend::OpenTrustedDirectory(const std::filesystem::path& directory) const {
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0 && !BusLocation::IsTrusted(directory, dirFd)) {
    JX_BRIDGE_DIAG("device bus " << directory.string()
                                 << " ignored: not the user's own, or open to others");
    ::close(dirFd);
    return -1;
  }
  return dirFd;
}

BusBackend::Probe BusBackend::ProbeDevice(int dirFd, const std::filesystem::path& directory,
                                          const std::string& name, DeviceRecord* record) {
  if (!BusLocation::IsValidName(name)) {
    return Probe::NotADevice;
  }
  const std::string socket = name + ".sock";
  struct statx info {};
  if (::statx(dirFd, socket.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME,
              &info) != 0 ||
      !S_ISSOCK(info.stx_mode)) {
    return Probe::NotADevice;  // gone, or a symbolic link or other file under a socket's name
  }
  std::optional<DeviceTexts> texts = ReadDescription(dirFd, name);
  if (!texts) {
    return Probe::Unsettled;
  }
  record->texts = std::move(*texts);
  if (record->texts.link.empty()) {
    record->texts.link = name;
  }
  record->name = name;
  record->location = (directory / socket).string();
  // The birth time where the file system keeps one; else the change time, which only moves
  // for a live socket when someone changes its mode.
  const statx_timestamp& born =
      (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_ctime;
  record->attachment = {::makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino,
                      static_cast<long long>(born.tv_sec), static_cast<long long>(born.tv_nsec)};
  record->backend = this;
  return Probe::Device;
}

BusBackend::Scan BusBackend::ListOnce(std::vector<DeviceRecord>& devices) {
  devices.clear();
  const std::filesystem::path directory = CurrentDirectory();
  const int dirFd = OpenTrustedDirectory(directory);
  if (dirFd < 0) {
    return Scan::Complete;  // no bus directory, or one anybody could have planted devices in
  }
  DIR* dir = ::fdopendir(::dup(dirFd));
  if (dir == nullptr) {
    ::close(dirFd);
    return Scan::Complete;
  }
  Scan scan = Scan::Complete;
  constexpr std::string_view kSocketSuffix = ".sock";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view file = entry->d_name;
    if (file.size() <= kSocketSuffix.size() || !file.ends_with(kSocketSuffix)) {
      continue;
    }
    DeviceRecord record;
    const std::string name(file.substr(0, file.size() - kSocketSuffix.size()));
    switch (ProbeDevice(dirFd, directory, name, &record)) {
      case Probe::Device:
        devices.push_back(std::move(record));
        break;
      case Probe::Unsettled:
        scan = Scan::Unsettled;
        break;
      case Probe::NotADevice:
        break;
    }
  }
  ::closedir(dir);
  ::close(dirFd);
  std::sort(devices.begin(), devices.end(),
            [](const DeviceRecord& a, const DeviceRecord& b) { return a.name < b.name; });
  return scan;
}

BusBackend::Lookup BusBackend::Find(const std::string& name, DeviceRecord* record) {
  const std::filesystem::path directory = CurrentDirectory();
  const int dirFd = OpenTrustedDirectory(directory);
  if (dirFd < 0) {
    return Lookup::Absent;
  }
  const Probe probe = ProbeDevice(dirFd, directory, name, record);
  ::close(dirFd);
  switch (probe) {
    case Probe::Device:
      return Lookup::Device;
    case Probe::Unsettled:
      return Lookup::Unsettled;
    case Probe::NotADevice:
      break;
  }
  return Lookup::Absent;
}

bool BusBackend::IsAttached(const DeviceRecord& record) {
  // Looked up where the listing found it, whatever the environment says now.
  BusBackend there(std::filesystem::path(record.location).parent_path());
  DeviceRecord now;
  return there.Find(record.name, &now) == Lookup::Device && now.IsSameDevice(record);
}

std::unique_ptr<Transport> BusBackend::Open(const DeviceRecord& record, SI_STATUS* status) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (record.location.size() >= sizeof address.sun_path) {
    *status = SI_DEVICE_IO_FAILED;
    return nullptr;
  }
  std::memcpy(address.sun_path, record.location.c_str(), record.location.size() + 1);
  const int dirFd = OpenTrustedDirectory(std::filesystem::path(record.location).parent_path());
  if (dirFd < 0) {
    *status = SI_DEVICE_NOT_FOUND;
    return nullptr;
  }
  std::unique_ptr<Transport> transport = Connect(record, address, dirFd, status);
  ::close(dirFd);
  return transport;
}

std::unique_ptr<Transport> BusBackend::Connect(const DeviceRecord& record,
                                               const sockaddr_un& address, int dirFd,
                                               SI_STATUS* status) {
  std::shared_ptr<BusClaim> claim;
  const auto giveUp = Clock::now() + kSettleTime;
  for (;;) {
    // Checked right before each connect: the socket a listing found, not a link to elsewhere
    // nor a device that re-attached under the name since.
    if (!IsAttached(record)) {
      *status = SI_DEVICE_NOT_FOUND;
      return nullptr;
    }
    // Claimed before the connect, so that a device another process holds never sees this one.
    if (!claim && !(claim = BusClaim::Take(dirFd, record.name, status))) {
      return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *status = SI_SYSTEM_ERROR;
      return nullptr;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      // The device may have re-attached between the claim and the connect: the connection would
      // then be a new device's, which the claim does not hold.
      if (!claim->IsCurrent(dirFd, record.name) || !IsAttached(record)) {
        ::close(fd);
        *status = SI_DEVICE_NOT_FOUND;
        return nullptr;
      }
      return std::make_unique<SocketTransport>(fd, std::move(claim));
    }
    const int error = errno;
    ::close(fd);
    // Refused: the server is between binding and listening, or its backlog is full.
    const bool transient = error == ECONNREFUSED || error == EAGAIN || error == EINTR;
    if (!transient || Clock::now() >= giveUp) {
      *status = SI_DEVICE_IO_FAILED;
      return nullptr;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace jxbridge
