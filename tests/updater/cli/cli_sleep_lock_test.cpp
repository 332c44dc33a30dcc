// jx740-update as a process holds off sleep and shutdown while amplifiers are under way, and
// only then: against a stand-in logind on a private system bus (DBUS_SYSTEM_BUS_ADDRESS), one
// that refuses, a bus without logind, and no bus at all. Without the lock the updates go on,
// and the program says so once on its error output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QJsonObject>
#include <QThread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_app.h"
#include "cli_process_fixture.h"
#include "fake_logind.h"
#include "file_bytes.h"
#include "private_bus.h"
#include "qt_application.h"
#include "wait_until.h"

namespace jx::test {
namespace {

using jxtest::LogindAnswer;

struct LockCase {
  const char* name;
  bool bus;  // a system bus at all
  LogindAnswer answer;
};

void PrintTo(const LockCase& c, std::ostream* os) {
  *os << c.name;
}

class CliSleepLockTest : public CliProcessTest, public testing::WithParamInterface<LockCase> {
 protected:
  void SetUp() override {
    jxtest::EnsureApplication<QCoreApplication>();
    if (!GetParam().bus) {
      m_environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (m_bus.Root() / "no-bus").string();
      return;
    }
    m_logindBus.emplace();
    ASSERT_FALSE(m_logindBus->Address().isEmpty());
    m_service = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(m_logindBus->Address(), QStringLiteral("fake-logind")));
    ASSERT_TRUE(m_service->isConnected()) << m_service->lastError().message().toStdString();
    m_fake = std::make_unique<jxtest::FakeLogind>(GetParam().answer);
    m_fake->moveToThread(&m_thread);
    m_thread.start();
    ASSERT_TRUE(
        m_service->registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), m_fake.get()));
    if (GetParam().answer != LogindAnswer::Nobody) {
      ASSERT_TRUE(m_service->registerService(QStringLiteral("org.freedesktop.login1")));
    }
    m_environment["DBUS_SYSTEM_BUS_ADDRESS"] = m_logindBus->Address().toStdString();
  }

  void TearDown() override {
    if (m_service) {
      m_service->unregisterObject(QStringLiteral("/org/freedesktop/login1"));
      m_service.reset();
      QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
    }
    m_thread.quit();
    m_thread.wait();
    m_fake.reset();
  }

  int LocksHeld() const { return m_fake ? m_fake->LocksHeld() : 0; }

  std::optional<jxtest::PrivateBus> m_logindBus;
  std::unique_ptr<QDBusConnection> m_service;
  std::unique_ptr<jxtest::FakeLogind> m_fake;
  QThread m_thread;
};

// Watching for ten minutes: the lock is held while the first amplifier is programmed, let go
// while the program only waits for the next one, and taken again for it.
TEST_P(CliSleepLockTest, HeldWhileAmplifiersAreUnderWayAndOnlyThen) {
  const bool granted = GetParam().bus && GetParam().answer == LogindAnswer::Descriptor;
  jxsim::AmplifierOptions slow = Options("amp1");
  slow.timings = jxsim::AmplifierTimings{};
  slow.timings.pageErase = std::chrono::milliseconds{200};  // about 10 s of pages
  Plug(slow);
  Start({"flash", "--json", "--wait", "600"});
  ASSERT_TRUE(WaitUntilProgramming()) << m_text;
  if (granted) {
    EXPECT_TRUE(jxtest::WaitUntil([&] { return LocksHeld() == 1; }))
        << "no lock while pages are written";
  }
  m_simulator->SetTimings("amp1", jxsim::AmplifierTimings::Zero());
  ASSERT_TRUE(WaitForPhase("amp1", "updated")) << m_text;
  EXPECT_TRUE(jxtest::WaitUntil([&] { return LocksHeld() == 0; }))
      << "the lock outlived the update";
  EXPECT_EQ(::waitpid(m_child, nullptr, WNOHANG), 0) << "the program stopped watching";

  Plug(Options("amp2"));
  ASSERT_TRUE(WaitForPhase("amp2", "updated")) << m_text;
  EXPECT_TRUE(jxtest::WaitUntil([&] { return LocksHeld() == 0; }));
  ASSERT_EQ(::kill(m_child, SIGTERM), 0);
  const int status = Finish();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), cli::kExitDone);
  EXPECT_EQ(VersionOf("amp2"), kBuiltInVersion);

  // Asked once for each amplifier, in the updater's terms.
  if (m_fake && GetParam().answer != LogindAnswer::Nobody) {
    const std::vector<QStringList> calls = m_fake->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls.front(),
              (QStringList{"sleep:shutdown", "JX740 Updater",
                           "jx740-update is updating amplifiers' firmware", "block"}));
  }
  // Told once, on the error output only: the JSON output holds the events and the summary.
  const std::string err = jxtest::ReadFile(ErrorFile());
  const std::string warning = "jx740-update: sleep and shutdown are not held off during updates: ";
  std::size_t warnings = 0;
  for (std::size_t at = err.find(warning); at != std::string::npos; at = err.find(warning, at + 1))
    ++warnings;
  EXPECT_EQ(warnings, granted ? 0u : 1u) << err;
  if (GetParam().answer == LogindAnswer::Refusal && GetParam().bus) {
    EXPECT_NE(
        err.find(warning + "logind refused the lock: org.freedesktop.DBus.Error.AccessDenied: Not "
                           "for you\n"),
        std::string::npos)
        << err;
  }
  for (const QJsonObject& object : Objects()) {
    const QString event = object["event"].toString();
    EXPECT_TRUE(event == "phase" || event == "summary") << event.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Logind, CliSleepLockTest,
                         testing::Values(LockCase{"Held", true, LogindAnswer::Descriptor},
                                         LockCase{"Refused", true, LogindAnswer::Refusal},
                                         LockCase{"NoLogind", true, LogindAnswer::Nobody},
                                         LockCase{"NoBus", false, LogindAnswer::Nobody}),
                         [](const testing::TestParamInfo<LockCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace jx::test
