/*
 * Puts the roster on the session bus. The roster's arrival and departure callbacks make or drop
 * one AmplifierObject per link name, register it under a numbered path and emit the matching
 * signal, while the bridge's device monitor, watched by a socket notifier, drives each Refresh.
 * Start checks the name before anything is probed, lists what is attached and only then takes the
 * name; Withdraw undoes the registrations and the monitor. Each AmplifierObject turns one bus call
 * into one DeskRequests call and answers a failure with a D-Bus error named by that request.
 */
#include "daemon_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMetaType>
#include <vector>

#include "daemon_names.h"
#include "journal_log.h"
#include "printable.h"

namespace jx::daemon {

using amplifier::ModeMark;

namespace {

// The switch names every enumerator; any other value also ends as "other".
const char* ModeName(ModeMark mode) {
  switch (mode) {
    case ModeMark::Application:
      return "application";
    case ModeMark::Bootloader:
      return "bootloader";
    case ModeMark::Other:
      break;
  }
  return "other";
}

// Read as UTF-8 with the string's explicit length, not up to a zero byte.
QString FromDevice(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The first case that applies wins: bootloader, held, silent, then model and banner. Every text
// from the device passes through Printable.
std::string Describe(const FollowedAmplifier& amplifier) {
  std::string line = cli::Printable(amplifier.link) + ": ";
  if (amplifier.mode == ModeMark::Bootloader)
    return line + "in its bootloader";
  if (amplifier.held)
    return line + "held by another program";
  if (amplifier.silent)
    return line + "does not answer";
  return line + cli::Printable(amplifier.identity.modelName) + ", " +
         cli::Printable(amplifier.identity.banner);
}

}  // namespace

DaemonService::DaemonService(const amplifier::BridgeApi& bridge, QObject* parent)
    : QObject(parent),
      m_bridge(bridge),
      m_requests(bridge),
      m_roster(bridge, {[this](const FollowedAmplifier& a) { Arrived(a); },
                        [this](const FollowedAmplifier& a) { Left(a); }}) {
  // The signals carry object paths, which the bus must know how to send.
  qRegisterMetaType<QDBusObjectPath>();
}

DaemonService::~DaemonService() {
  if (m_registered) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(kServiceName);
    Withdraw(bus);
  } else if (m_monitor != nullptr) {
    // The notifier goes before the monitor, so it no longer watches a closed descriptor.
    m_monitorNotifier.reset();
    m_bridge.CloseMonitor(m_monitor);
  }
}

DaemonService::StartResult DaemonService::Start() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return StartResult::NoBus;
  // Asked first, so that a second service never opens an amplifier to probe it.
  if (bus.interface()->isServiceRegistered(kServiceName))
    return Refused(bus);
  // Registered before the roster is refreshed, so m_registered is already true and each arrival
  // during Start is registered in Arrived.
  if (!bus.registerObject(kManagerPath, this,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
    return StartResult::NoBus;
  m_registered = true;

  if (m_bridge.HasMonitor()) {
    m_monitor = m_bridge.OpenMonitor();
    if (m_monitor != nullptr) {
      m_monitorNotifier = std::make_unique<QSocketNotifier>(m_bridge.MonitorDescriptor(m_monitor),
                                                            QSocketNotifier::Read);
      connect(m_monitorNotifier.get(), &QSocketNotifier::activated, this,
              &DaemonService::ReadMonitor);
    }
  }
  if (m_monitor == nullptr)
    Log(Priority::Warning, "the bridge cannot tell arrivals: amplifiers are listed at start only");
  // The name is taken once the amplifiers attached now are listed: a client that sees it finds
  // them all, and hears of every later arrival.
  m_roster.Refresh();
  // Losing the name after listing undoes all registrations and reports the holder as
  // AlreadyRunning.
  if (!bus.registerService(kServiceName)) {
    Withdraw(bus);
    return Refused(bus);
  }
  Log(Priority::Notice, "jx740d: serving as org.jx740.Daemon");
  return StartResult::Started;
}

DaemonService::StartResult DaemonService::Refused(QDBusConnection& bus) {
  const QDBusReply<uint> pid = bus.interface()->servicePid(kServiceName);
  // A failed pid query is reported as 0.
  m_runningPid = pid.isValid() ? pid.value() : 0;
  return StartResult::AlreadyRunning;
}

void DaemonService::Withdraw(QDBusConnection& bus) {
  m_monitorNotifier.reset();
  if (m_monitor != nullptr)
    m_bridge.CloseMonitor(m_monitor);
  m_monitor = nullptr;
  for (const auto& [link, object] : m_objects)
    bus.unregisterObject(object->Path());
  bus.unregisterObject(kManagerPath);
  m_registered = false;
}

void DaemonService::ReadMonitor() {
  // Every waiting event is read; one look at the bridge answers them all.
  std::vector<SI_DEVICE_EVENT> events(64);
  // Drains until a read returns zero or less. The events themselves are discarded, because Refresh
  // compares the whole listing anyway.
  while (m_bridge.ReadMonitorEvents(m_monitor, events.data(), static_cast<int>(events.size())) >
         0) {
  }
  m_roster.Refresh();
}

QList<QDBusObjectPath> DaemonService::Amplifiers() {
  return m_order;
}

void DaemonService::Arrived(const FollowedAmplifier& amplifier) {
  // Numbers are never reused: an amplifier that leaves and comes back, or changes mode, gets a new
  // path, e.g. .../Amplifiers/1 and then .../Amplifiers/2.
  const QString path = QString::fromLatin1(kAmplifierPathPrefix) + QString::number(m_nextNumber++);
  auto object = std::make_unique<AmplifierObject>(amplifier, path, m_requests);
  // An object made while the service is not registered stays off the bus; nothing here registers
  // it later.
  if (m_registered) {
    QDBusConnection::sessionBus().registerObject(path, object.get(),
                                                 QDBusConnection::ExportAllSlots);
  }
  // Taken before the move below, which leaves `object` empty.
  const QVariantMap identity = object->Identity();
  m_objects[amplifier.link] = std::move(object);
  m_order.append(QDBusObjectPath(path));
  Log(Priority::Info, Describe(amplifier) + " (arrived)");
  emit AmplifierAdded(QDBusObjectPath(path), identity);
}

void DaemonService::Left(const FollowedAmplifier& amplifier) {
  const auto found = m_objects.find(amplifier.link);
  // A link with no object is ignored.
  if (found == m_objects.end())
    return;
  const QString path = found->second->Path();
  if (m_registered)
    QDBusConnection::sessionBus().unregisterObject(path);
  m_objects.erase(found);
  m_order.removeAll(QDBusObjectPath(path));
  Log(Priority::Info, cli::Printable(amplifier.link) + ": left");
  // The path sent belongs to an object that is no longer registered or listed.
  emit AmplifierRemoved(QDBusObjectPath(path), FromDevice(amplifier.link));
}

AmplifierObject::AmplifierObject(const FollowedAmplifier& amplifier, QString path,
                                 DeskRequests& requests)
    : m_amplifier(amplifier), m_path(std::move(path)), m_requests(requests) {}

void AmplifierObject::Fail(const RequestFailure& why) {
  Log(Priority::Warning, why.text);
  // Logged always; the error reply goes only to a bus caller, while a direct call just gets the
  // return value.
  if (calledFromDBus())
    sendErrorReply(QString::fromLatin1(why.name), QString::fromStdString(why.text));
}

QList<int> AmplifierObject::Desk() {
  RequestFailure why;
  const std::optional<desk::DeskState> desk = m_requests.Read(m_amplifier, &why);
  if (!desk) {
    Fail(why);
    return {};
  }
  const std::vector<int> values = desk::DeskValues(*desk);
  return QList<int>(values.begin(), values.end());
}

bool AmplifierObject::Set(const QString& control, int index, int value) {
  RequestFailure why;
  // Unknown controls and out-of-range values are refused by DeskRequests before the amplifier is
  // opened.
  if (!m_requests.Apply(m_amplifier, control.toStdString(), index, value, &why)) {
    Fail(why);
    return false;
  }
  Log(Priority::Info, cli::Printable(m_amplifier.link) + ": " +
                          cli::Printable(control.toStdString()) + " " + std::to_string(index) +
                          " set to " + std::to_string(value));
  return true;
}

QVariantMap AmplifierObject::Identity() {
  // Built from the copy taken at arrival, so held and silent describe that moment, not now.
  return {{QStringLiteral("link"), FromDevice(m_amplifier.link)},
          {QStringLiteral("mode"), QString::fromLatin1(ModeName(m_amplifier.mode))},
          {QStringLiteral("model"), FromDevice(m_amplifier.identity.modelName)},
          {QStringLiteral("banner"), FromDevice(m_amplifier.identity.banner)},
          {QStringLiteral("held"), m_amplifier.held},
          {QStringLiteral("silent"), m_amplifier.silent}};
}

bool AmplifierObject::Load(const QByteArray& path) {
  RequestFailure why;
  // The bytes go into std::string without decoding, so a name that is not UTF-8 reaches the file
  // system as sent.
  if (!m_requests.Load(m_amplifier, path.toStdString(), &why)) {
    Fail(why);
    return false;
  }
  Log(Priority::Info,
      cli::Printable(m_amplifier.link) + ": loaded " + cli::Printable(path.toStdString()));
  return true;
}

bool AmplifierObject::Save(const QByteArray& path) {
  RequestFailure why;
  if (!m_requests.Save(m_amplifier, path.toStdString(), &why)) {
    Fail(why);
    return false;
  }
  Log(Priority::Info,
      cli::Printable(m_amplifier.link) + ": saved in " + cli::Printable(path.toStdString()));
  return true;
}

}  // namespace jx::daemon
