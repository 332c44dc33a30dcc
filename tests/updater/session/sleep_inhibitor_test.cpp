// The sleep lock against a stand-in logind on a private bus, and without any bus at all.
// The stand-in answers Inhibit with the write end of a pipe, so the test sees the lock held
// for exactly as long as some process keeps that end open: the read end reaches end of file
// once the last copy closes.
#include "sleep_inhibitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_logind.h"
#include "private_bus.h"
#include "qt_application.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace jx {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");

void EnsureApplication() {
  jxtest::EnsureApplication<QCoreApplication>();
}

QString UniqueName(const char* role) {
  static std::atomic<int> next{0};
  return QStringLiteral("%1-%2").arg(QLatin1String(role)).arg(next++);
}

using jxtest::FakeLogind;
using jxtest::PrivateBus;
using Answer = jxtest::LogindAnswer;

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
    const QDBusMessage reply = m_client->call(QDBusMessage::createMethodCall(
        m_service->baseService(), kPath, QStringLiteral("org.jx740.Test"), QStringLiteral("Ping")));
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
  EXPECT_EQ(
      calls.front(),
      (QStringList{QStringLiteral("sleep:shutdown"), QStringLiteral("JX740 Updater"),
                   QStringLiteral("Updating the firmware of amp1"), QStringLiteral("block")}));
  inhibitor.Release();
  EXPECT_FALSE(inhibitor.Held());
  inhibitor.Release();
}

INSTANTIATE_TEST_SUITE_P(Logind, LogindAnswers,
                         ::testing::Values(Answer::Descriptor, Answer::Refusal, Answer::Text,
                                           Answer::Nobody),
                         [](const ::testing::TestParamInfo<Answer>& info) {
                           return std::string(jxtest::Name(info.param));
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
      std::getenv("DBUS_SYSTEM_BUS_ADDRESS")
          ? std::optional<std::string>(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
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
