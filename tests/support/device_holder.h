// Another program holding a bus device open: a child process that opens the device of a link
// name on the bus named by JX740_BUS_DIR and keeps it open until it is told to let go, or is
// killed and never closes it.
#pragma once

#include <sys/types.h>

#include <string>

namespace jxtest {

class DeviceHolder {
 public:
  // Starts the holder; it opens the device at once.
  explicit DeviceHolder(const std::string& link);
  // Kills a holder still running.
  ~DeviceHolder();
  DeviceHolder(const DeviceHolder&) = delete;
  DeviceHolder& operator=(const DeviceHolder&) = delete;

  // SI_Open's status in the holder (SI_SUCCESS: it holds the device), waited for with a
  // deadline; -1 when the holder did not say.
  int OpenStatus();
  // The holder closes the device and ends; returns once it has ended.
  void Release();
  // The holder is killed and never closes the device; returns once it has ended.
  void Kill();

 private:
  void Reap();

  pid_t m_pid = -1;
  int m_toHolder = -1;
  int m_fromHolder = -1;
  int m_status = -1;
  bool m_answered = false;
};

}  // namespace jxtest
