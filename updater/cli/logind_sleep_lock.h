// The sleep lock of jx740-update: logind's inhibitor on the system bus (DBUS_SYSTEM_BUS_ADDRESS
// names another bus), the same lock the updater window takes.
#pragma once

#include <string>

#include "sleep_inhibitor.h"
#include "sleep_lock.h"

namespace jx::update {

class LogindSleepLock : public SleepLock {
 public:
  bool Take(std::string* reason) override;
  void Release() override;

 private:
  SleepInhibitor m_inhibitor;  // connected to the bus at the first Take, on its thread
};

}  // namespace jx::update
