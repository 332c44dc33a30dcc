/*
 * Talks to the console's desk service on the session bus through one QDBusInterface. Find checks
 * that the service is registered and asks for its Device; only a non-empty answer gives a client,
 * which keeps that text as its link name. Identity, Desk, Set, Load and Save are blocking calls,
 * each waiting at most kCallTimeoutMs. A failed reply becomes an empty identity, nullopt, false or
 * an error text. Watch subscribes to the Changed signal and runs its own event loop until told to
 * stop.
 */
#include "console_client.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QEventLoop>
#include <QTimer>

#include "change_receiver.h"
#include "desk_service_names.h"

namespace jx::ctl {

using namespace jx::amplifier;

using namespace jx::desk;

namespace {

QDBusConnection SessionBus() {
  return QDBusConnection::sessionBus();
}

}  // namespace

std::unique_ptr<ConsoleClient> ConsoleClient::Find() {
  QDBusConnection bus = SessionBus();
  // Each test guards the next one: no connection, no bus interface or no registered desk service
  // each give null.
  if (!bus.isConnected() || bus.interface() == nullptr ||
      !bus.interface()->isServiceRegistered(kDeskServiceName).value()) {
    return nullptr;
  }
  auto desk = std::make_unique<QDBusInterface>(kDeskServiceName, kDeskServicePath,
                                               kDeskServiceInterface, bus);
  // The timeout is set before the first call, so Device waits no longer than the calls after it.
  desk->setTimeout(kCallTimeoutMs);
  const QDBusReply<QString> device = desk->call(QStringLiteral("Device"));
  // A console whose Device answer is empty holds no amplifier, so no client is made.
  if (!device.isValid() || device.value().isEmpty()) {
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot reach it; the client is built with new
  // inside this member.
  return std::unique_ptr<ConsoleClient>(
      new ConsoleClient(std::move(desk), device.value().toStdString()));
}

PortInfo ConsoleClient::Identity() {
  PortInfo port;
  const QDBusReply<QVariantMap> reply = m_desk->call(QStringLiteral("Identity"));
  // With an invalid reply, every text of the PortInfo keeps its default.
  if (!reply.isValid()) {
    return port;
  }
  const QVariantMap map = reply.value();
  const auto text = [&map](const char* key) {
    // A key missing from the map gives an empty string.
    return map.value(QString::fromLatin1(key)).toString().toStdString();
  };
  SetText(port.linkName, text("link"));
  // Cut as the console's own port list cuts them; no firmware stamp, as the console tells none.
  jx::amplifier::Identity& identity = port.identity;
  SetText(identity.modelName, text("model"), PortInfo::kModelNameLength);
  SetText(identity.banner, text("banner"), PortInfo::kBannerLength);
  SetText(identity.hardwareModel, text("hardware_model"), PortInfo::kHardwareModelLength);
  SetText(identity.hardwareRevision, text("hardware_revision"), PortInfo::kHardwareRevisionLength);
  SetText(identity.firmwareVersion, text("firmware_version"), PortInfo::kFirmwareVersionLength);
  SetText(identity.firmwareDate, text("firmware_date"), PortInfo::kFirmwareDateLength);
  SetText(identity.firmwareTime, text("firmware_time"), PortInfo::kFirmwareTimeLength);
  return port;
}

std::optional<DeskState> ConsoleClient::Desk() {
  const QDBusReply<QList<int>> reply = m_desk->call(QStringLiteral("Desk"));
  if (!reply.isValid()) {
    return std::nullopt;
  }
  const QList<int> values = reply.value();
  return DeskFromValues(std::vector<int>(values.begin(), values.end()));
}

bool ConsoleClient::Set(const DeskChange& change, std::string& error) {
  const QDBusReply<bool> reply =
      m_desk->call(QStringLiteral("Set"), QString::fromUtf8(ControlName(change.control).data()),
                   change.index, change.value);
  if (!reply.isValid()) {
    error = "the console did not answer: " + reply.error().message().toStdString();
    return false;
  }
  // A valid reply of false means the console answered but its amplifier did not confirm; the error
  // text is set and false is returned.
  if (!reply.value()) {
    error = "the amplifier did not confirm the command";
  }
  return reply.value();
}

std::string ConsoleClient::CallForText(const char* method, const std::string& path) {
  // The path as bytes: a file name need not be UTF-8, and the console must reach the very
  // file this program would.
  const QDBusReply<QString> reply = m_desk->call(
      QString::fromLatin1(method), QByteArray(path.data(), static_cast<qsizetype>(path.size())));
  if (!reply.isValid()) {
    return "the console did not answer: " + reply.error().message().toStdString();
  }
  // Load and Save take an empty text here as success.
  return reply.value().toStdString();
}

std::string ConsoleClient::Load(const std::string& absolutePath) {
  return CallForText("Load", absolutePath);
}

std::string ConsoleClient::Save(const std::string& absolutePath) {
  return CallForText("Save", absolutePath);
}

void ConsoleClient::Watch(const std::atomic<bool>& stop, const DeskRecorder::ChangeSink& sink) {
  // `receiver` lives in this stack frame, and the disconnect at the end removes it from the bus
  // before the frame ends.
  ChangeReceiver receiver(sink);
  QDBusConnection bus = SessionBus();
  bus.connect(kDeskServiceName, kDeskServicePath, kDeskServiceInterface, QStringLiteral("Changed"),
              &receiver, SLOT(OnChanged(QString, int, int)));
  // A console that quits ends the watch as well as Ctrl+C does.
  QEventLoop loop;
  QTimer check;
  // Polls every 50 ms, since `stop` is an atomic set from outside this loop. A console that has
  // left the bus is noticed only by asking whether its service is still registered.
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (stop.load() || !bus.interface()->isServiceRegistered(kDeskServiceName).value()) {
      loop.quit();
    }
  });
  check.start(50);
  // Blocks here; Changed signals reach `receiver` while the loop runs.
  loop.exec();
  bus.disconnect(kDeskServiceName, kDeskServicePath, kDeskServiceInterface,
                 QStringLiteral("Changed"), &receiver, SLOT(OnChanged(QString, int, int)));
}

}  // namespace jx::ctl
