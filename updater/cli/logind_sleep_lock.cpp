#include "logind_sleep_lock.h"

#include <QString>

namespace jx::update {

bool LogindSleepLock::Take(std::string* reason) {
  QString failure;
  // What logind lists as the reason (`systemd-inhibit --list`), beside "JX740 Updater".
  if (m_inhibitor.Acquire(QStringLiteral("jx740-update is updating amplifiers' firmware"),
                          &failure))
    return true;
  *reason = failure.toStdString();
  return false;
}

void LogindSleepLock::Release() {
  m_inhibitor.Release();
}

}  // namespace jx::update
