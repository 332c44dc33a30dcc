// This process's hold on one device of the device bus, so that the bus keeps the rule of real
// USB: a bridge device is claimed by one process at a time, and the handles of that process
// share it. The hold is an exclusive flock on the device's NAME.json, taken once per process
// and device and shared by every handle of the process on it; it ends with the last of them, or
// with the process, however it ends. A device that re-attaches writes a new NAME.json, so it is
// free again, as a re-enumerated USB device is. No file is made: nothing is left on the bus.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "si_usbxp.h"

namespace jxbridge {

class BusClaim {
 public:
  // Claims device `name` of the bus directory `dirFd` for this process, or shares the claim the
  // process holds already. Nothing, with *status, when another process holds the device
  // (SI_DEVICE_IO_FAILED, as a claimed USB device's open fails) or when its description is gone
  // or is no regular file (SI_DEVICE_NOT_FOUND). A file system without flock cannot keep the
  // rule: the claim is then made without the lock.
  static std::shared_ptr<BusClaim> Take(int dirFd, const std::string& name, SI_STATUS* status);

  // Whether the device's NAME.json is still the file this claim holds, and not a new device's.
  bool IsCurrent(int dirFd, const std::string& name) const;

  // Use Take.
  BusClaim(int fd, dev_t device, ino_t inode);
  // Closes the description, which ends the lock.
  ~BusClaim();
  BusClaim(const BusClaim&) = delete;
  BusClaim& operator=(const BusClaim&) = delete;

 private:
  int m_fd = -1;
  dev_t m_device = 0;
  ino_t m_inode = 0;
};

}  // namespace jxbridge
