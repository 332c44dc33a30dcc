// The devices of the device bus: NAME.json and NAME.sock pairs in the bus directory.
#pragma once

#include <sys/un.h>

#include <filesystem>
#include <optional>

#include "backend.h"

namespace jxbridge {

class BusBackend : public Backend {
 public:
  // Follows the bus location of the environment at every listing.
  BusBackend() = default;
  // Lists this directory only (the device monitor keeps the one it started with).
  explicit BusBackend(std::filesystem::path directory);

  std::vector<DeviceRecord> List() override;
  // The device attached under `name` now, without waiting: Device (in *record), Absent (no
  // socket, or an untrusted directory), or Unsettled (a socket whose description cannot be
  // read, yet).
  enum class Lookup { Device, Absent, Unsettled };
  Lookup Find(const std::string& name, DeviceRecord* record);
  bool IsAttached(const DeviceRecord& record) override;
  // Connects to the device when no other process holds it (BusClaim): SI_DEVICE_IO_FAILED when
  // one does, or when the device refuses connections for kSettleTime.
  std::unique_ptr<Transport> Open(const DeviceRecord& record, SI_STATUS* status) override;

  // How long a listing waits for a device whose socket is there before its description, and an
  // open for a socket that refuses connections, before passing over it.
  static constexpr std::chrono::milliseconds kSettleTime{200};

 private:
  enum class Scan { Complete, Unsettled };
  enum class Probe { Device, NotADevice, Unsettled };
  Scan ListOnce(std::vector<DeviceRecord>& devices);
  std::filesystem::path CurrentDirectory() const;
  // Opens the bus directory when it exists and is trusted, else -1.
  int OpenTrustedDirectory(const std::filesystem::path& directory) const;
  Probe ProbeDevice(int dirFd, const std::filesystem::path& directory, const std::string& name,
                    DeviceRecord* record);
  // Open's work, in the device's bus directory `dirFd`.
  std::unique_ptr<Transport> Connect(const DeviceRecord& record, const sockaddr_un& address,
                                     int dirFd, SI_STATUS* status);

  std::filesystem::path m_directory;  // empty: from the environment
};

}  // namespace jxbridge
