// Keeps the computer from sleeping or shutting down while an amplifier is switched,
// programmed or awaited: an amplifier cut off mid-update may be left without working firmware.
// The lock is a systemd-logind inhibitor ("sleep:shutdown", mode "block"), which logind hands
// out as a file descriptor and keeps for as long as that descriptor stays open, so it also
// ends with the process, however the process ends.
//
// Where there is no system bus or no logind (containers, build machines), Acquire fails at
// once and the update goes on without the lock: a single warning per process says so (or the
// caller, given the reason), never a message box. For one thread (the one that made it); not
// copyable.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace jx {

class SleepInhibitor {
 public:
  // On the system bus, connected at the first Acquire.
  SleepInhibitor();
  // On `bus` instead (tests run a private bus with a stand-in logind).
  explicit SleepInhibitor(QDBusConnection bus);
  ~SleepInhibitor();
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Takes the lock, `why` being the reason logind shows to the user ("Updating the firmware
  // of amp1"), unless it is held already. True when held afterwards. Waits at most about
  // 1.5 s for logind's answer. When it cannot be had, the reason goes to *failure if given
  // (for a program that tells its user in its own way), else to the process's one warning.
  bool Acquire(const QString& why, QString* failure = nullptr);
  // Closes the descriptor, which ends the lock; nothing when not held.
  void Release();
  bool Held() const { return m_fd >= 0; }

 private:
  std::optional<QDBusConnection> m_bus;
  int m_fd = -1;
};

}  // namespace jx
