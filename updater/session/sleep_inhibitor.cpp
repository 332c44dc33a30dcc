/*
 * Takes a logind sleep-and-shutdown inhibitor over D-Bus and keeps the descriptor that logind
 * returns. Release, or the destructor, closes that descriptor to end the lock. Acquire first
 * checks that the bus is connected and can pass descriptors. It then calls Inhibit, accepts only a
 * reply holding a single descriptor, and keeps a duplicate of it. Each failure reason goes to the
 * caller's text or to the one warning per process.
 */
#include "sleep_inhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QMetaType>
#include <QVariant>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace jx {
namespace {

constexpr int kCallTimeoutMs = 1500;

// Every failure means the same to the user (updates go on without the lock), so the process
// says it once.
void WarnOnce(QString reason) {
  static std::atomic<bool> warned{false};
  // The exchange lets only the first failure warn, even when several threads fail at once.
  if (warned.exchange(true)) {
    return;
  }
  // Newlines are replaced so that the warning stays on one line.
  reason.replace(QLatin1Char('\n'), QLatin1Char(' '));
  qWarning("JX740 Updater: sleep and shutdown are not held off during updates: %s",
           qUtf8Printable(reason));
}

}  // namespace

SleepInhibitor::SleepInhibitor() = default;

SleepInhibitor::SleepInhibitor(QDBusConnection bus) : m_bus(std::move(bus)) {}

SleepInhibitor::~SleepInhibitor() {
  Release();
}

bool SleepInhibitor::Acquire(const QString& why, QString* failure) {
  // A second Acquire makes no second call, so a single Release ends the lock.
  if (Held()) {
    return true;
  }
  const auto tell = [failure](const QString& reason) {
    if (failure != nullptr) {
      *failure = reason;
    } else {
      WarnOnce(reason);
    }
  };
  if (!m_bus) {
    // The default bus is connected only here, and is kept for later calls.
    m_bus = QDBusConnection::systemBus();
  }
  if (!m_bus->isConnected()) {
    const QString error = m_bus->lastError().message();
    tell(QStringLiteral("no system bus") +
         (error.isEmpty() ? QString() : QStringLiteral(" (") + error + QLatin1Char(')')));
    return false;
  }
  // Without descriptor passing, the reply could not carry the lock.
  if (!(m_bus->connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
    tell(QStringLiteral("the bus cannot pass file descriptors"));
    return false;
  }

  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  // Inhibit's arguments, in order: what is held off, who holds it, why, and the mode.
  call << QStringLiteral("sleep:shutdown") << QStringLiteral("JX740 Updater") << why
       << QStringLiteral("block");
  // Blocks this thread for up to 1500 ms.
  const QDBusMessage reply = m_bus->call(call, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    tell(QStringLiteral("logind refused the lock: ") + reply.errorName() + QStringLiteral(": ") +
         reply.errorMessage());
    return false;
  }
  const QList<QVariant> arguments = reply.arguments();
  if (arguments.size() != 1 ||
      arguments.front().metaType() != QMetaType::fromType<QDBusUnixFileDescriptor>()) {
    tell(QStringLiteral("logind answered without a file descriptor (signature \"") +
         reply.signature() + QStringLiteral("\")"));
    return false;
  }
  const auto lock = arguments.front().value<QDBusUnixFileDescriptor>();
  // Our own descriptor, closed on exec so that programs the updater starts never hold the
  // lock; the copies in the reply close when it goes.
  const int fd = lock.isValid() ? fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
  if (fd < 0) {
    tell(QStringLiteral("logind's file descriptor is unusable: ") +
         QString::fromLocal8Bit(lock.isValid() ? std::strerror(errno) : "invalid"));
    return false;
  }
  // Set only after every check has passed, so Held stays false after any failure.
  m_fd = fd;
  return true;
}

void SleepInhibitor::Release() {
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
}

}  // namespace jx
