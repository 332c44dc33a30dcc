/*
 * Serves D-Bus messages sent to this object. Ping gets an empty reply, and Inhibit on the login1
 * Manager interface is recorded and answered as the chosen LogindAnswer. Any other message is
 * declined. For Descriptor with no fd given, each call makes a pipe, keeps its read end and sends
 * the write end, so LocksHeld can count the sent ends that some process still keeps open. m_mutex
 * guards the calls and the read ends, because messages arrive on the serving thread while tests
 * read them from their own thread.
 */
#include "fake_logind.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <algorithm>

namespace jxtest {

const char* Name(LogindAnswer answer) {
  switch (answer) {
    case LogindAnswer::Descriptor:
      return "Descriptor";
    case LogindAnswer::Refusal:
      return "Refusal";
    case LogindAnswer::Text:
      return "Text";
    case LogindAnswer::Nobody:
      return "Nobody";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

void PrintTo(LogindAnswer answer, std::ostream* out) {
  *out << Name(answer);
}

FakeLogind::FakeLogind(LogindAnswer answer, int lockFd) : m_answer(answer), m_lockFd(lockFd) {}

FakeLogind::~FakeLogind() {
  for (const int fd : m_readEnds) {
    close(fd);
  }
}

bool FakeLogind::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  QDBusMessage reply;
  if (message.member() == QLatin1String("Ping")) {
    reply = message.createReply();
  } else if (message.member() == QLatin1String("Inhibit") &&
             message.interface() == QLatin1String("org.freedesktop.login1.Manager")) {
    // One lock covers both the record of the call and m_readEnds.
    std::lock_guard lock(m_mutex);
    QStringList arguments;
    for (const QVariant& argument : message.arguments()) {
      arguments << argument.toString();
    }
    m_calls.push_back(arguments);
    switch (m_answer) {
      case LogindAnswer::Descriptor:
        // The given fd is sent on every call and never closed here; the test owns it.
        if (m_lockFd >= 0) {
          reply = message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(m_lockFd)));
        } else {
          int ends[2] = {-1, -1};
          if (pipe2(ends, O_CLOEXEC) != 0) {
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                             QStringLiteral("no pipe"));
            break;
          }
          // The read end is kept until the destructor, for LocksHeld.
          m_readEnds.push_back(ends[0]);
          // The reply holds a copy of its own: once it has gone out, only the caller's copies
          // keep the lock.
          reply = message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1])));
          close(ends[1]);
        }
        break;
      case LogindAnswer::Refusal:
        reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                         QStringLiteral("Not for you"));
        break;
      case LogindAnswer::Text:
      // Both send a string where a descriptor is expected.
      case LogindAnswer::Nobody:
        reply = message.createReply(QStringLiteral("/run/lock"));
        break;
    }
  } else {
    // Returning false declines the message, so this object sends no reply to it.
    return false;
  }
  connection.send(reply);
  return true;
}

std::vector<QStringList> FakeLogind::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

int FakeLogind::LocksHeld() const {
  std::lock_guard lock(m_mutex);
  // The timeout of 0 makes poll return at once. A read end counts as held unless poll reports
  // POLLHUP, which comes only after every copy of its write end is closed. Pending data and no
  // data both count as held.
  return static_cast<int>(std::count_if(m_readEnds.begin(), m_readEnds.end(), [](int readEnd) {
    pollfd poller{readEnd, POLLIN, 0};
    return !(poll(&poller, 1, 0) == 1 && (poller.revents & POLLHUP) != 0);
  }));
}

}  // namespace jxtest
