/*
 * Offers the console's desk on the D-Bus session bus; once Offer succeeds, every slot and signal
 * is exported at kDeskServicePath under kDeskServiceName. The constructor ties each fader and box
 * of the view to Changed, so a widget change reaches bus listeners whatever moved it. Set checks a
 * named change, moves the view to the resulting state, then sends the commands CommandsFor
 * derives; the send and settle hooks, when set, take the link's place. Load and Save pass absolute
 * paths to the hooks. Device and Identity read the connected port only while the link is open.
 */
#include "desk_service.h"

#include <QDBusConnection>

#include "desk_service_names.h"
#include "diagnostics.h"
#include "printable.h"

namespace korvane {

using namespace jx::amplifier;

using namespace jx::desk;

DeskService::DeskService(Link& link, ConsoleView& view, Hooks hooks, QObject* parent)
    : QObject(parent), m_link(link), m_view(view), m_hooks(std::move(hooks)) {
  for (int strip = 0; strip < kStrips; ++strip) {
    // Each lambda captures its strip or band index by value, so Changed names the control that
    // moved. Boxes report kBoxOn or kBoxOff, not a bool.
    connect(view.InputFader(strip), &QSlider::valueChanged, this,
            [this, strip](int position) { Tell(DeskControl::InputLevel, strip, position); });
    connect(view.OutputFader(strip), &QSlider::valueChanged, this,
            [this, strip](int position) { Tell(DeskControl::OutputLevel, strip, position); });
    connect(view.InputMute(strip), &QCheckBox::toggled, this, [this, strip](bool muted) {
      Tell(DeskControl::InputMute, strip, muted ? kBoxOn : kBoxOff);
    });
    connect(view.OutputMute(strip), &QCheckBox::toggled, this, [this, strip](bool muted) {
      Tell(DeskControl::OutputMute, strip, muted ? kBoxOn : kBoxOff);
    });
  }
  for (int band = 0; band < kBands; ++band) {
    connect(view.BandFader(band), &QSlider::valueChanged, this,
            [this, band](int position) { Tell(DeskControl::Band, band, position); });
  }
  connect(view.Bypass(), &QCheckBox::toggled, this,
          [this](bool bypassed) { Tell(DeskControl::Bypass, 0, bypassed ? kBoxOn : kBoxOff); });
}

DeskService::~DeskService() {
  // Only an offer that succeeded is withdrawn, so a failed Offer never unregisters a name that
  // another console holds.
  if (m_offered) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(kDeskServiceName);
    bus.unregisterObject(kDeskServicePath);
  }
}

bool DeskService::Offer() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return false;
  }
  // The object is registered before the name, so the name is never held without an object behind
  // it. If the name is then refused, the object is removed again and nothing stays registered.
  if (!bus.registerObject(kDeskServicePath, this,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)) {
    return false;
  }
  if (!bus.registerService(kDeskServiceName)) {
    bus.unregisterObject(kDeskServicePath);
    return false;
  }
  m_offered = true;
  return true;
}

void DeskService::Tell(DeskControl control, int index, int value) {
  emit Changed(QString::fromUtf8(ControlName(control).data()), index, value);
}

QString DeskService::Device() {
  // The port is looked up only while the link is open; a closed link gives an empty string.
  const PortInfo* port = m_link.IsOpen() ? m_link.Port(m_link.ConnectedPort()) : nullptr;
  return port ? QString::fromLocal8Bit(Text(port->linkName)) : QString();
}

QVariantMap DeskService::Identity() {
  const PortInfo* port = m_link.IsOpen() ? m_link.Port(m_link.ConnectedPort()) : nullptr;
  if (port == nullptr) {
    return {};
  }
  const auto text = [](std::string_view value) { return QString::fromLocal8Bit(value); };
  return {{QStringLiteral("link"), text(Text(port->linkName))},
          {QStringLiteral("model"), text(port->identity.modelName)},
          {QStringLiteral("banner"), text(port->identity.banner)},
          {QStringLiteral("hardware_model"), text(port->identity.hardwareModel)},
          {QStringLiteral("hardware_revision"), text(port->identity.hardwareRevision)},
          {QStringLiteral("firmware_version"), text(port->identity.firmwareVersion)},
          {QStringLiteral("firmware_date"), text(port->identity.firmwareDate)},
          {QStringLiteral("firmware_time"), text(port->identity.firmwareTime)}};
}

QList<int> DeskService::Desk() {
  const std::vector<int> values = DeskValues(m_hooks.desk());
  return QList<int>(values.begin(), values.end());
}

bool DeskService::Set(const QString& control, int index, int value) {
  const std::optional<DeskControl> known = ControlFromName(control.toStdString());
  // An unknown name or a closed link is refused before any checking; nothing moves and nothing is
  // sent.
  if (!known || !m_link.IsOpen()) {
    return false;
  }
  const DeskChange change{*known, index, value};
  if (!IsValid(change)) {
    return false;
  }
  // The state before the change is kept. Differences compares it with the applied result, so only
  // the controls that change are moved, and CommandsFor works from the same state.
  const DeskState before = m_hooks.desk();
  // The desk moves first, as under the operator's hand; the moves themselves send nothing.
  for (const DeskChange& move : Differences(before, Applied(before, change))) {
    // on matters only to the box cases; the level and band cases take the value as a position.
    const bool on = move.value == kBoxOn;
    switch (move.control) {
      case DeskControl::InputLevel:
        m_view.SetInputLevel(move.index, move.value);
        break;
      case DeskControl::OutputLevel:
        m_view.SetOutputLevel(move.index, move.value);
        break;
      case DeskControl::InputMute:
        m_view.SetInputMute(move.index, on);
        break;
      case DeskControl::OutputMute:
        m_view.SetOutputMute(move.index, on);
        break;
      case DeskControl::Bypass:
        m_view.SetBypass(on);
        break;
      case DeskControl::Band:
        m_view.SetBand(move.index, move.value);
        break;
      case DeskControl::ToneReset:
        break;
    }
  }
  // With no commands, echoed stays true.
  bool echoed = true;
  for (const DeskCommand& command : CommandsFor(before, change)) {
    const std::optional<std::string_view> argument =
        command.argument.empty() ? std::nullopt : std::optional<std::string_view>(command.argument);
    // Without a send hook, a command counts as answered only when the link's send succeeds and its
    // last reply was an echo.
    const bool answered = m_hooks.send
                              ? m_hooks.send(command.code, command.channel, argument)
                              : m_link.SendCommand(command.code, command.channel, argument) &&
                                    m_link.LastReplyKind() == jx::CommandCode::Echo;
    // answered is computed before the &&, so every command is still sent after one goes
    // unanswered; the first miss just leaves echoed false.
    echoed = answered && echoed;
  }
  // An echo later than the link's wait still confirms the change, as it does on the desk.
  const bool confirmed = echoed || (m_hooks.settle && m_hooks.settle());
  JX_DIAG(jx::diag::kConsole,
          "bus: set " << control.toStdString() << " " << index << " " << value
                      << (confirmed ? ": confirmed" : ": not confirmed by the amplifier"));
  return confirmed;
}

QString DeskService::Load(const QByteArray& path) {
  // Only the leading '/' is checked. The bytes reach the hook unchanged, so a name that is not
  // UTF-8 keeps its bytes.
  if (!path.startsWith('/')) {
    return QStringLiteral("the path is not absolute");
  }
  const QString failure = m_hooks.load(path.toStdString());
  // The log gets the path through Printable; the hook gets the bytes as given.
  JX_DIAG(jx::diag::kConsole, "bus: load " << jx::cli::Printable(path.toStdString()) << ": "
                                           << (failure.isEmpty() ? "done" : failure.toStdString()));
  return failure;
}

QString DeskService::Save(const QByteArray& path) {
  // Same check as Load: a relative path is refused before the hook runs.
  if (!path.startsWith('/')) {
    return QStringLiteral("the path is not absolute");
  }
  const QString failure = m_hooks.save(path.toStdString());
  JX_DIAG(jx::diag::kConsole, "bus: save "
                                  << jx::cli::Printable(path.toStdString()) << ": "
                                  << (failure.isEmpty() ? "saved" : failure.toStdString()));
  return failure;
}

}  // namespace korvane
