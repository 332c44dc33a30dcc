// A dbus-daemon of the test's own, listening in a private directory, ended with the test: a
// system bus for a stand-in logind, that no other test or program shares.
#pragma once

#include <QProcess>
#include <QString>

#include "temp_dir.h"

namespace jxtest {

class PrivateBus {
 public:
  // Starts the daemon and reads its address; a failure to start fails the test.
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // "unix:path=...,guid=..."; empty when the daemon did not start.
  const QString& Address() const { return m_address; }

 private:
  TempDir m_dir{"jx740-dbus"};
  QProcess m_daemon;
  QString m_address;
};

}  // namespace jxtest
