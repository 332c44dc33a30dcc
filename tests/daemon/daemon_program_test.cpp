// jx740d as a program: what it tells on the session bus of the amplifiers that come and go, that
// it lets an amplifier go at once, and that a second one for the same user ends at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QMetaType>
#include <QProcess>
#include <QProcessEnvironment>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daemon_names.h"
#include "device_holder.h"
#include "file_bytes.h"
#include "qt_application.h"
#include "si_usbxp.h"
#include "simulator.h"
#include "temp_dir.h"
#include "temporary_bus.h"
#include "wait_until.h"

// Records the manager's signals as they come.
class ManagerSignals : public QObject {
  Q_OBJECT

 public:
  // One received signal. added is true for AmplifierAdded and false for AmplifierRemoved. On
  // arrival, link comes from the identity's "link" entry; on removal, it comes from the signal's
  // own argument, and identity stays empty.
  struct Event {
    bool added;
    QString path;
    QString link;
    QVariantMap identity;
  };
  // Appended in the order the slots run; tests wait on its size to know that a signal has arrived.
  std::vector<Event> events;

 public slots:
  void Added(const QDBusObjectPath& path, const QVariantMap& identity) {
    events.push_back({true, path.path(), identity.value("link").toString(), identity});
  }
  void Removed(const QDBusObjectPath& path, const QString& link) {
    events.push_back({false, path.path(), link, {}});
  }
};

namespace {

using jx::daemon::kAmplifierInterface;
using jx::daemon::kManagerInterface;
using jx::daemon::kManagerPath;
using jx::daemon::kServiceName;

// Each test gets its own temporary bus folder and simulator, and every daemon it starts is kept in
// m_daemons until TearDown.
class DaemonProgramTest : public ::testing::Test {
 protected:
  // The folder is put in the environment before any daemon starts, so each QProcess started later
  // inherits JX740_BUS_DIR naming the same folder the simulator is given. The test itself talks
  // over the ordinary session bus, so that bus must be connected.
  void SetUp() override {
    jxtest::EnsureApplication<QCoreApplication>();
    qRegisterMetaType<QDBusObjectPath>();  // the manager's signals carry object paths
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    qputenv("JX740_BUS_DIR", QByteArray::fromStdString(m_bus.Path().string()));
    m_simulator = std::make_unique<jxsim::Simulator>(m_bus.Path());
  }

  // Only daemons still running are terminated, each with 10 s to finish; one that already ended,
  // such as the refused second service, is skipped.
  void TearDown() override {
    for (auto& daemon : m_daemons) {
      if (daemon->state() != QProcess::NotRunning) {
        daemon->terminate();
        EXPECT_TRUE(daemon->waitForFinished(10000));
      }
    }
  }

  // Pumps the test's events (the bus's signals) until `condition` holds, at most 10 s.
  static bool PumpUntil(const std::function<bool()>& condition) {
    // Processing events on every poll is what delivers queued D-Bus signals to ManagerSignals'
    // slots. Without it, the recorder would stay empty however long the wait.
    return jxtest::WaitUntil([&] {
      QCoreApplication::processEvents();
      return condition();
    });
  }

  // Each QProcess sits behind a unique_ptr, so the returned reference stays valid when later
  // starts grow m_daemons. A started process is not yet a registered service, so callers wait on
  // Serving before using the bus.
  QProcess& StartDaemon() {
    auto daemon = std::make_unique<QProcess>();
    daemon->setProgram(QStringLiteral(JX_DAEMON));
    daemon->start();
    EXPECT_TRUE(daemon->waitForStarted());
    m_daemons.push_back(std::move(daemon));
    return *m_daemons.back();
  }

  // True once the service name is owned on the session bus; this is the readiness check each test
  // waits on after StartDaemon.
  static bool Serving() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kServiceName);
  }

  // Zero timings make the simulated amplifier answer without delays. The call returns only once
  // the simulator reports the requested mode, and it fails the test after 10 s.
  void Plug(const std::string& name, bool bootloader = false) {
    jxsim::AmplifierOptions options;
    options.name = name;
    options.timings = jxsim::AmplifierTimings::Zero();
    options.startInBootloader = bootloader;
    std::string error;
    ASSERT_TRUE(m_simulator->Plug(options, &error)) << error;
    ASSERT_TRUE(m_simulator->WaitForMode(
        name, bootloader ? jxsim::AmplifierMode::Bootloader : jxsim::AmplifierMode::Application,
        std::chrono::seconds{10}));
  }

  // The slot signatures must match the signals' argument types for the connections to succeed.
  // Signals sent before this call are not recorded.
  void Listen(ManagerSignals& recorder) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.connect(kServiceName, kManagerPath, kManagerInterface, "AmplifierAdded",
                            &recorder, SLOT(Added(QDBusObjectPath, QVariantMap))));
    ASSERT_TRUE(bus.connect(kServiceName, kManagerPath, kManagerInterface, "AmplifierRemoved",
                            &recorder, SLOT(Removed(QDBusObjectPath, QString))));
  }

  // On an error reply, value() is default-constructed, so a service that is absent or not yet
  // ready reads as an empty list.
  static QStringList Listed() {
    QDBusInterface manager(kServiceName, kManagerPath, kManagerInterface);
    const QDBusReply<QList<QDBusObjectPath>> reply = manager.call(QStringLiteral("Amplifiers"));
    QStringList paths;
    for (const QDBusObjectPath& path : reply.value())
      paths << path.path();
    return paths;
  }

  // Empty when no object answers at path, as after its amplifier has been unplugged.
  static QVariantMap IdentityAt(const QString& path) {
    QDBusInterface amplifier(kServiceName, path, kAmplifierInterface);
    const QDBusReply<QVariantMap> reply = amplifier.call(QStringLiteral("Identity"));
    return reply.value();
  }

  // Members are destroyed in reverse order, so m_daemons and the simulator go before the bus
  // folder they use.
  jxtest::TemporaryBus m_bus;
  std::unique_ptr<jxsim::Simulator> m_simulator;
  std::vector<std::unique_ptr<QProcess>> m_daemons;
};

// amp1 is plugged before the daemon starts, so it is found at startup and only listed. amp2
// arrives afterwards, so it is both signalled and listed after amp1.
TEST_F(DaemonProgramTest, ArrivalsAndDeparturesAreToldWithTheirIdentity) {
  Plug("amp1");
  StartDaemon();
  ASSERT_TRUE(PumpUntil(Serving));
  ManagerSignals recorder;
  Listen(recorder);
  // Already attached at the start: listed, with its identity.
  ASSERT_TRUE(PumpUntil([] { return Listed().size() == 1; }));
  const QString first = Listed().front();
  EXPECT_EQ(IdentityAt(first).value("link").toString(), "amp1");
  EXPECT_EQ(IdentityAt(first).value("model").toString(), "KT260");
  EXPECT_EQ(IdentityAt(first).value("mode").toString(), "application");
  EXPECT_FALSE(IdentityAt(first).value("held").toBool());

  Plug("amp2", /*bootloader=*/true);
  // amp1 was found before Listen, so the first recorded event is amp2's arrival.
  ASSERT_TRUE(PumpUntil([&] { return recorder.events.size() == 1; }));
  EXPECT_TRUE(recorder.events[0].added);
  EXPECT_EQ(recorder.events[0].link, "amp2");
  EXPECT_EQ(recorder.events[0].identity.value("mode").toString(), "bootloader");
  // The listing keeps arrival order: the startup amplifier first, then the new one.
  EXPECT_EQ(Listed(), (QStringList{first, recorder.events[0].path}));

  ASSERT_TRUE(m_simulator->Unplug("amp1"));
  ASSERT_TRUE(PumpUntil([&] { return recorder.events.size() == 2; }));
  EXPECT_FALSE(recorder.events[1].added);
  EXPECT_EQ(recorder.events[1].path, first);
  EXPECT_EQ(recorder.events[1].link, "amp1");
  EXPECT_EQ(Listed(), QStringList{recorder.events[0].path});
  EXPECT_TRUE(IdentityAt(first).isEmpty());  // its object is gone with it
}

TEST_F(DaemonProgramTest, AnArrivalIsLetGoAtOnceAndOneHeldElsewhereSaysSo) {
  Plug("amp1");
  // The holder opens amp1 before the daemon starts, so the daemon's identity for it reports held
  // as true.
  jxtest::DeviceHolder holder("amp1");
  ASSERT_EQ(holder.OpenStatus(), SI_SUCCESS);
  StartDaemon();
  ASSERT_TRUE(PumpUntil(Serving));
  ManagerSignals recorder;
  Listen(recorder);
  ASSERT_TRUE(PumpUntil([] { return Listed().size() == 1; }));
  EXPECT_TRUE(IdentityAt(Listed().front()).value("held").toBool());
  // Released before amp2 is plugged, so only amp2's opening is under test.
  holder.Release();

  // Another program opens an amplifier as soon as the service has told its arrival.
  Plug("amp2");
  ASSERT_TRUE(PumpUntil([&] { return recorder.events.size() == 1; }));
  EXPECT_EQ(recorder.events[0].identity.value("model").toString(), "KT260");
  // Opening amp2 right after its arrival signal succeeds only if the daemon is no longer holding
  // it.
  jxtest::DeviceHolder next("amp2");
  EXPECT_EQ(next.OpenStatus(), SI_SUCCESS);
}

// The desk as the amplifier holds it (the console's flat list of 30 numbers).
std::vector<int> ValuesOf(const jxsim::AmplifierSettings& settings) {
  // Flattens the simulator's settings into the same 30 values the Desk method returns: input
  // levels at 0 to 5, input mutes at 6 to 11, output levels at 12 to 17, output mutes at 18 to 23,
  // bypass at 24 and the five bands at 25 to 29. Mute and bypass are stored inverted, so an
  // enabled strip or tone gives 0 and a disabled one gives 1.
  std::vector<int> values;
  for (const bool input : {true, false}) {
    for (int strip = 0; strip < 6; ++strip)
      values.push_back(input ? settings.inputLevel[strip] : settings.outputLevel[strip]);
    for (int strip = 0; strip < 6; ++strip)
      values.push_back((input ? settings.inputEnabled[strip] : settings.outputEnabled[strip]) ? 0
                                                                                              : 1);
  }
  values.push_back(settings.toneEnabled ? 0 : 1);
  for (int band = 0; band < 5; ++band)
    values.push_back(settings.band[band]);
  return values;
}

// The outcome of one call on an amplifier object. error and text are empty when the reply is
// valid, and desk is filled only by DeskAt.
struct Call {
  bool ok = false;
  QString error;  // the D-Bus error's name
  QString text;
  QList<int> desk;
};

Call DeskAt(const QString& path) {
  QDBusInterface amplifier(kServiceName, path, kAmplifierInterface);
  const QDBusReply<QList<int>> reply = amplifier.call(QStringLiteral("Desk"));
  // On failure, reply.value() is an empty list, so desk is empty too.
  return {reply.isValid(), reply.error().name(), reply.error().message(), reply.value()};
}

Call SetAt(const QString& path, const QString& control, int index, int value) {
  QDBusInterface amplifier(kServiceName, path, kAmplifierInterface);
  const QDBusReply<bool> reply = amplifier.call(QStringLiteral("Set"), control, index, value);
  // ok needs both a valid reply and a true result, so a false return counts as a failure that
  // carries no error name.
  return {reply.isValid() && reply.value(), reply.error().name(), reply.error().message(), {}};
}

// Indexes and values go over the bus raw: "input-level", 2, 7 sets input strip 2 to step 7, which
// Desk then shows at position 2 of its flat list.
TEST_F(DaemonProgramTest, TheDeskIsReadAndChangedThroughTheServiceAndLetGo) {
  Plug("amp1");
  StartDaemon();
  ASSERT_TRUE(PumpUntil(Serving));
  ASSERT_EQ(Listed().size(), 1);
  const QString path = Listed().front();

  const auto amplifierDesk = [&] {
    const std::vector<int> values = ValuesOf(m_simulator->Status("amp1")->current);
    return QList<int>(values.begin(), values.end());
  };
  Call read = DeskAt(path);
  ASSERT_TRUE(read.ok) << read.text.toStdString();
  EXPECT_EQ(read.desk, amplifierDesk());

  const Call set = SetAt(path, QStringLiteral("input-level"), 2, 7);
  ASSERT_TRUE(set.ok) << set.text.toStdString();
  EXPECT_EQ(m_simulator->Status("amp1")->current.inputLevel[2], 7);
  ASSERT_TRUE(SetAt(path, QStringLiteral("bypass"), 0, 1).ok);
  read = DeskAt(path);
  EXPECT_EQ(read.desk, amplifierDesk());
  EXPECT_EQ(read.desk[2], 7);

  // Let go after each request: another program opens it at once.
  jxtest::DeviceHolder other("amp1");
  // Opening the amplifier straight after the requests shows that the service let it go after each
  // one.
  EXPECT_EQ(other.OpenStatus(), SI_SUCCESS);
}

// Each refused case is out of range on one axis: an unknown control, strip 6 of six, level step
// 23, band step 11, and mute value 5. All come back as InvalidArgs, and the simulator's settings
// stay as they were.
TEST_F(DaemonProgramTest, ARequestThatCannotBeDoneSaysWhyAndSendsNothing) {
  Plug("amp1");
  StartDaemon();
  ASSERT_TRUE(PumpUntil(Serving));
  const QString path = Listed().front();
  const jxsim::AmplifierSettings before = m_simulator->Status("amp1")->current;
  struct Case {
    const char* control;
    int index;
    int value;
  };
  for (const Case& c : {Case{"volume", 0, 1}, Case{"input-level", 6, 3}, Case{"input-level", 0, 23},
                        Case{"band", 0, 11}, Case{"input-mute", 0, 5}}) {
    const Call refused = SetAt(path, QString::fromLatin1(c.control), c.index, c.value);
    EXPECT_FALSE(refused.ok) << c.control;
    EXPECT_EQ(refused.error, "org.freedesktop.DBus.Error.InvalidArgs") << c.control;
  }
  EXPECT_EQ(ValuesOf(m_simulator->Status("amp1")->current), ValuesOf(before));

  {
    // Held by another program: the service says so and goes on.
    jxtest::DeviceHolder holder("amp1");
    ASSERT_EQ(holder.OpenStatus(), SI_SUCCESS);
    // The enclosing braces end the holder's scope, which releases amp1 before the fault is set.
    const Call held = SetAt(path, QStringLiteral("bypass"), 0, 1);
    EXPECT_FALSE(held.ok);
    EXPECT_EQ(held.error, "org.jx740.Daemon.Error.Unavailable");
    EXPECT_TRUE(held.text.contains("held by another program")) << held.text.toStdString();
  }
  // An amplifier that stops answering: the request fails with a reason, nothing changes.
  jxsim::AmplifierFault silence;
  silence.kind = jxsim::AmplifierFault::Kind::StopAnswering;
  ASSERT_TRUE(m_simulator->SetFault("amp1", silence));
  // A silent amplifier must fail with the daemon's NotConfirmed error, not a generic bus error.
  const Call silent = DeskAt(path);
  EXPECT_FALSE(silent.ok);
  EXPECT_EQ(silent.error, "org.jx740.Daemon.Error.NotConfirmed");
  // It leaves: its object goes, and a request on it is refused by the bus.
  ASSERT_TRUE(m_simulator->Unplug("amp1"));
  ASSERT_TRUE(PumpUntil([] { return Listed().isEmpty(); }));
  // path was kept from before the unplug, so this call goes to an object that no longer exists.
  EXPECT_FALSE(DeskAt(path).ok);
}

// Sends the file name as a byte array and reads the reply the same way SetAt does.
Call FileAt(const QString& path, const char* method, const std::string& file) {
  QDBusInterface amplifier(kServiceName, path, kAmplifierInterface);
  const QDBusReply<bool> reply =
      amplifier.call(QString::fromLatin1(method), QByteArray::fromStdString(file));
  return {reply.isValid() && reply.value(), reply.error().name(), reply.error().message(), {}};
}

TEST_F(DaemonProgramTest, AConfigurationIsSavedAndLoadedThroughTheService) {
  Plug("amp1");
  StartDaemon();
  ASSERT_TRUE(PumpUntil(Serving));
  const QString path = Listed().front();
  jxtest::TempDir folder("jx740-daemon");
  const std::string saved = (folder.Path() / "evening.jxcx").string();

  ASSERT_TRUE(SetAt(path, QStringLiteral("output-level"), 0, 9).ok);
  const Call save = FileAt(path, "Save", saved);
  ASSERT_TRUE(save.ok) << save.text.toStdString();
  // Read from the simulator right after saving, so asSaved is what the file must restore after the
  // two later changes.
  const std::vector<int> asSaved = ValuesOf(m_simulator->Status("amp1")->current);
  ASSERT_TRUE(SetAt(path, QStringLiteral("output-level"), 0, 3).ok);
  ASSERT_TRUE(SetAt(path, QStringLiteral("input-mute"), 4, 1).ok);

  const Call load = FileAt(path, "Load", saved);
  ASSERT_TRUE(load.ok) << load.text.toStdString();
  EXPECT_EQ(ValuesOf(m_simulator->Status("amp1")->current), asSaved);

  // Refused, and nothing sent: a file that is not a configuration, one that is not there, a
  // relative name; a save where no file can be made leaves nothing behind.
  const std::string broken = (folder.Path() / "broken.jxcx").string();
  // broken stops mid-tag, and blocker is a regular file, so a path beneath it cannot be created.
  jxtest::WriteFile(broken, "<JX740Settings><Input");
  const std::string blocker = (folder.Path() / "plain").string();
  jxtest::WriteFile(blocker, "a file, not a folder");
  struct Case {
    const char* method;
    std::string file;
    const char* error;
  };
  // Unusable files and paths come back as the daemon's File error. Relative names come back as
  // InvalidArgs.
  for (const Case& c :
       {Case{"Load", broken, "org.jx740.Daemon.Error.File"},
        Case{"Load", (folder.Path() / "missing.jxcx").string(), "org.jx740.Daemon.Error.File"},
        Case{"Load", "evening.jxcx", "org.freedesktop.DBus.Error.InvalidArgs"},
        Case{"Save", blocker + "/x.jxcx", "org.jx740.Daemon.Error.File"},
        Case{"Save", "x.jxcx", "org.freedesktop.DBus.Error.InvalidArgs"}}) {
    const Call refused = FileAt(path, c.method, c.file);
    EXPECT_FALSE(refused.ok) << c.method << " " << c.file;
    EXPECT_EQ(refused.error, c.error) << c.method << " " << c.file;
  }
  // No refused call changed the amplifier or the blocking file.
  EXPECT_EQ(ValuesOf(m_simulator->Status("amp1")->current), asSaved);
  EXPECT_EQ(jxtest::ReadFile(blocker), "a file, not a folder");
}

// The second daemon must end by itself with exit code 1 and name the first daemon's process id on
// standard error, while the first keeps running.
TEST_F(DaemonProgramTest, ASecondServiceEndsAtOnceNamingTheRunningOne) {
  QProcess& first = StartDaemon();
  ASSERT_TRUE(PumpUntil(Serving));
  QProcess& second = StartDaemon();
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 1);
  const QString said = QString::fromUtf8(second.readAllStandardError());
  EXPECT_TRUE(said.contains(QStringLiteral("another jx740d already runs for this user (process %1)")
                                .arg(first.processId())))
      << said.toStdString();
  EXPECT_EQ(first.state(), QProcess::Running);
}

}  // namespace

#include "daemon_program_test.moc"
