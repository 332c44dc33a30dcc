// The sleep lock against a stand-in logind on a private bus, and without any bus at all.
// The stand-in answers Inhibit with the write end of a pipe, so the test sees the lock held
// for exactly as long as some process keeps that end open: the read end reaches end of file
// once the last copy closes.
#include "sleep_inhibitor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "wait_until.h"
#include "qt_application.h"

namespace jx {
namespace {

namespace fs = std::filesystem;

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");

void EnsureApplication() {
  jxtest::EnsureApplication<QCoreApplication>();
}

QString UniqueName(const char* role) {
  static std::atomic<int> next{0};
  return QStringLiteral("%1-%2").arg(QLatin1String(role)).arg(next++);
}

// A dbus-daemon of the test's own, listening in a private directory, ended with the test.
class PrivateBus {
 public:
  PrivateBus() {
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments(
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
         QStringLiteral("--print-address=1"),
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
    while (!output.contains('\n') && m_daemon.waitForReadyRead(10000)) {
      output += m_daemon.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(output).trimmed();
    if (m_address.isEmpty()) {
      ADD_FAILURE() << "dbus-daemon printed no address: "
                    << m_daemon.readAllStandardError().toStdString();
    }
  }
  ~PrivateBus() {
    if (m_daemon.state() != QProcess::NotRunning) {
      m_daemon.kill();
      m_daemon.waitForFinished(10000);
    }
  }
  const QString& Address() const { return m_address; }

 private:
  jxtest::TempDir m_dir{"jx740-dbus"};
  QProcess m_daemon;
  QString m_address;
};

// What the stand-in logind answers to Inhibit.
enum class Answer { Descriptor, Refusal, Text, Nobody };

const char* Name(Answer answer) {
  switch (answer) {
    case Answer::Descriptor: return "Descriptor";
    case Answer::Refusal: return "Refusal";
    case Answer::Text: return "Text";
    case Answer::Nobody: return "Nobody";
  }
  return "?";
}

void PrintTo(Answer answer, std::ostream* out) {
  *out << Name(answer);
}

// logind's Manager object, reduced to Inhibit and a Ping the test uses to know that every
// answer before it has gone out. It runs in a thread of its own, since the caller blocks.
class FakeLogind : public QDBusVirtualObject {
 public:
  FakeLogind(Answer answer, int lockFd) : m_answer(answer), m_lockFd(lockFd) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QDBusMessage reply;
    if (message.member() == QLatin1String("Ping")) {
      reply = message.createReply();
    } else if (message.member() == QLatin1String("Inhibit") &&
               message.interface() == QLatin1String("org.freedesktop.login1.Manager")) {
      {
        std::lock_guard lock(m_mutex);
        QStringList arguments;
        for (const QVariant& argument : message.arguments()) {
          arguments << argument.toString();
        }
        m_calls.push_back(arguments);
      }
      switch (m_answer) {
        case Answer::Descriptor:
          reply = message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(m_lockFd)));
          break;
        case Answer::Refusal:
          reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                           QStringLiteral("Not for you"));
          break;
        case Answer::Text:
        case Answer::Nobody:
          reply = message.createReply(QStringLiteral("/run/lock"));
          break;
      }
    } else {
      return false;
    }
    connection.send(reply);
    return true;
  }

  std::vector<QStringList> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  const Answer m_answer;
  const int m_lockFd;
  mutable std::mutex m_mutex;
  std::vector<QStringList> m_calls;
};

// True once every write end of the pipe is closed.
bool WritersGone(int readEnd) {
  pollfd poller{readEnd, POLLIN, 0};
  return poll(&poller, 1, 0) == 1 && (poller.revents & POLLHUP) != 0;
}

// A private bus with the stand-in logind on one connection and the updater's on another.
class StandInLogind : public ::testing::Test {
 protected:
  StandInLogind() {
    EnsureApplication();
    if (pipe2(m_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
    }
  }

  void Start(Answer answer) {
    ASSERT_FALSE(m_bus.Address().isEmpty());
    m_service = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(m_bus.Address(), m_serviceName));
    ASSERT_TRUE(m_service->isConnected()) << m_service->lastError().message().toStdString();
    m_fake = std::make_unique<FakeLogind>(answer, m_pipe[1]);
    m_fake->moveToThread(&m_thread);
    m_thread.start();
    ASSERT_TRUE(m_service->registerVirtualObject(kPath, m_fake.get()));
    if (answer != Answer::Nobody) {
      ASSERT_TRUE(m_service->registerService(kService));
    }
    m_client = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(m_bus.Address(), m_clientName));
    ASSERT_TRUE(m_client->isConnected()) << m_client->lastError().message().toStdString();
  }

  ~StandInLogind() override {
    m_client.reset();
    QDBusConnection::disconnectFromBus(m_clientName);
    if (m_service) {
      m_service->unregisterObject(kPath);
      m_service.reset();
    }
    QDBusConnection::disconnectFromBus(m_serviceName);
    m_thread.quit();
    m_thread.wait();
    m_fake.reset();
    for (int fd : m_pipe) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }

  // The test's own write end closes, so that only the copies handed out keep the pipe open.
  void CloseOwnWriteEnd() {
    close(m_pipe[1]);
    m_pipe[1] = -1;
  }

  // Once answered, every answer the stand-in gave before has gone out through the bus.
  void Ping() {
    const QDBusMessage reply = m_client->call(
        QDBusMessage::createMethodCall(m_service->baseService(), kPath,
                                       QStringLiteral("org.jx740.Test"), QStringLiteral("Ping")));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }

  PrivateBus m_bus;
  int m_pipe[2] = {-1, -1};
  QThread m_thread;
  std::unique_ptr<FakeLogind> m_fake;
  const QString m_serviceName = UniqueName("fake-logind");
  const QString m_clientName = UniqueName("updater");
  std::unique_ptr<QDBusConnection> m_service;
  std::unique_ptr<QDBusConnection> m_client;
};

class LogindAnswers : public StandInLogind, public ::testing::WithParamInterface<Answer> {
 protected:
  void SetUp() override { Start(GetParam()); }
};

// Held only when logind hands out a descriptor; asked once, with the updater's terms.
TEST_P(LogindAnswers, HeldOnlyWithADescriptor) {
  const bool given = GetParam() == Answer::Descriptor;
  SleepInhibitor inhibitor(*m_client);
  EXPECT_EQ(inhibitor.Acquire(QStringLiteral("Updating the firmware of amp1")), given);
  EXPECT_EQ(inhibitor.Held(), given);
  EXPECT_EQ(inhibitor.Acquire(QStringLiteral("Updating the firmware of amp2")), given);

  const std::vector<QStringList> calls = m_fake->Calls();
  if (GetParam() == Answer::Nobody) {
    EXPECT_TRUE(calls.empty());
    return;
  }
  // Held already: the second Acquire asks for no second lock.
  ASSERT_EQ(calls.size(), given ? 1u : 2u);
  EXPECT_EQ(calls.front(), (QStringList{QStringLiteral("sleep:shutdown"),
                                        QStringLiteral("JX740 Updater"),
                                        QStringLiteral("Updating the firmware of amp1"),
                                        QStringLiteral("block")}));
  inhibitor.Release();
  EXPECT_FALSE(inhibitor.Held());
  inhibitor.Release();
}

INSTANTIATE_TEST_SUITE_P(Logind, LogindAnswers,
                         ::testing::Values(Answer::Descriptor, Answer::Refusal, Answer::Text,
                                           Answer::Nobody),
                         [](const ::testing::TestParamInfo<Answer>& info) {
                           return std::string(Name(info.param));
                         });

// The lock lasts while held and not a moment longer: no copy of the descriptor stays behind.
class LockEnds : public StandInLogind, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { Start(Answer::Descriptor); }
};

TEST_P(LockEnds, WithItsHolder) {
  const bool byRelease = GetParam();
  auto inhibitor = std::make_unique<SleepInhibitor>(*m_client);
  ASSERT_TRUE(inhibitor->Acquire(QStringLiteral("Updating the firmware of amp1")));
  CloseOwnWriteEnd();
  Ping();
  EXPECT_FALSE(WritersGone(m_pipe[0])) << "the lock was not kept";
  if (byRelease) {
    inhibitor->Release();
    EXPECT_FALSE(inhibitor->Held());
  } else {
    inhibitor.reset();
  }
  EXPECT_TRUE(jxtest::WaitUntil([&] { return WritersGone(m_pipe[0]); }))
      << "a copy of the lock outlived its holder";
}

INSTANTIATE_TEST_SUITE_P(Logind, LockEnds, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ByRelease" : "ByDestruction");
                         });

std::atomic<int> g_warnings{0};

void CountWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg && text.contains(QLatin1String("sleep"))) {
    ++g_warnings;
  }
}

// No bus at all (containers, build machines): no lock, no harm, at most one warning.
TEST(InhibitorWithoutBus, FailsQuietly) {
  EnsureApplication();
  jxtest::TempDir dir("jx740-nobus");
  const std::string missing = "unix:path=" + (dir.Path() / "no-such-socket").string();
  const std::optional<std::string> saved =
      std::getenv("DBUS_SYSTEM_BUS_ADDRESS") ? std::optional<std::string>(
                                                   std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
                                             : std::nullopt;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", missing.c_str(), 1);
  const QtMessageHandler previous = qInstallMessageHandler(CountWarnings);
  {
    SleepInhibitor onSystemBus;
    SleepInhibitor onMissingBus(
        QDBusConnection::connectToBus(QString::fromStdString(missing), UniqueName("missing")));
    for (SleepInhibitor* inhibitor : {&onSystemBus, &onMissingBus}) {
      for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(inhibitor->Acquire(QStringLiteral("Updating the firmware of amp1")));
        EXPECT_FALSE(inhibitor->Held());
        inhibitor->Release();
        EXPECT_FALSE(inhibitor->Held());
      }
    }
  }
  qInstallMessageHandler(previous);
  if (saved) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  EXPECT_LE(g_warnings.load(), 1);
}

}  // namespace
}  // namespace jx
