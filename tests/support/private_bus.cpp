/*
 * Runs a private dbus-daemon as a child QProcess on a socket in the object's own temporary
 * directory, reads the address it prints and kills it at destruction. Start and address failures
 * go to ADD_FAILURE instead of throwing, leaving Address() empty.
 */
#include "private_bus.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace jxtest {

PrivateBus::PrivateBus() {
  m_daemon.setProgram(QStringLiteral("dbus-daemon"));
  // --print-address=1 sends the address to standard output, the channel read below; --nofork keeps
  // the daemon the QProcess's own child, so kill() reaches it.
  m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                         QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"),
                         QStringLiteral("--address=unix:path=") +
                             QString::fromStdString((m_dir.Path() / "bus").string())});
  // Its complaints (as root it fails to raise its descriptor limit) show only on failure.
  m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
  m_daemon.start();
  if (!m_daemon.waitForStarted(10000)) {
    ADD_FAILURE() << "cannot start dbus-daemon (package dbus-daemon): "
                  << m_daemon.errorString().toStdString();
    return;
  }
  QByteArray output;
  // The address may arrive in pieces; reading stops at the first newline or after 10 s without
  // output.
  while (!output.contains('\n') && m_daemon.waitForReadyRead(10000)) {
    output += m_daemon.readAllStandardOutput();
  }
  m_address = QString::fromUtf8(output).trimmed();
  if (m_address.isEmpty()) {
    ADD_FAILURE() << "dbus-daemon printed no address: "
                  << m_daemon.readAllStandardError().toStdString();
  }
}

PrivateBus::~PrivateBus() {
  if (m_daemon.state() != QProcess::NotRunning) {
    m_daemon.kill();
    m_daemon.waitForFinished(10000);
  }
}

}  // namespace jxtest
