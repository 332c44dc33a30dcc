// The service on the session bus: a manager object that lists the attached amplifiers and tells
// each arrival and departure, and one object per amplifier with its identity. It follows the
// bridge's device monitor, so an amplifier plugged in or out, or one that changes mode, is told
// within one look at the bridge.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QVariantMap>
#include <map>
#include <memory>
#include <string>

#include "amplifier_roster.h"
#include "bridge_api.h"
#include "desk_requests.h"

namespace jx::daemon {

class AmplifierObject;

class DaemonService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.jx740.Daemon.Manager")

 public:
  enum class StartResult { Started, NoBus, AlreadyRunning };

  explicit DaemonService(const amplifier::BridgeApi& bridge, QObject* parent = nullptr);
  ~DaemonService() override;

  // Starts following the bridge, lists what is attached and then takes the service's name on
  // the session bus. AlreadyRunning when another service holds the name (RunningPid() names
  // it): then nothing was opened.
  StartResult Start();
  qint64 RunningPid() const { return m_runningPid; }

  // Looks at the bridge again (the monitor does this by itself).
  void Refresh() { m_roster.Refresh(); }

 public slots:
  // The objects of the amplifiers attached now, in the order they came.
  QList<QDBusObjectPath> Amplifiers();

 signals:
  // An amplifier came (plugged in, powered on, or back in another mode): its object and its
  // identity, as the object's Identity gives it.
  void AmplifierAdded(const QDBusObjectPath& path, const QVariantMap& identity);
  // An amplifier left (or left its mode): its object, gone now, and its link name.
  void AmplifierRemoved(const QDBusObjectPath& path, const QString& link);

 private:
  void Arrived(const FollowedAmplifier& amplifier);
  void Left(const FollowedAmplifier& amplifier);
  void ReadMonitor();
  // Names the running service's process.
  StartResult Refused(QDBusConnection& bus);
  // Stops following the bridge and takes the objects off the bus.
  void Withdraw(QDBusConnection& bus);

  amplifier::BridgeApi m_bridge;
  DeskRequests m_requests;
  AmplifierRoster m_roster;
  SI_MONITOR* m_monitor = nullptr;
  std::unique_ptr<QSocketNotifier> m_monitorNotifier;
  std::map<std::string, std::unique_ptr<AmplifierObject>> m_objects;  // by link name
  QList<QDBusObjectPath> m_order;
  quint64 m_nextNumber = 1;
  qint64 m_runningPid = 0;
  bool m_registered = false;
};

// One attached amplifier on the bus. Its desk is read and changed on request, the amplifier
// opened for each request alone; a request that cannot be done is answered with a D-Bus error
// that says why, and a change refused for its control or value sends nothing.
class AmplifierObject : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.jx740.Daemon.Amplifier")

 public:
  AmplifierObject(const FollowedAmplifier& amplifier, QString path, DeskRequests& requests);
  const QString& Path() const { return m_path; }

 public slots:
  // link, mode ("application", "bootloader" or "other"), model, banner, held (another program
  // held it when it came), silent (it never answered).
  QVariantMap Identity();
  // The desk as the amplifier reports it, as the console's desk gives it on the bus: 30
  // numbers, the input positions and mutes (1: muted), the output positions and mutes,
  // Bypass, the five band positions.
  QList<int> Desk();
  // One change, named as the console's desk names it ("input-level", "output-mute", "bypass",
  // "band", ...), with its strip or band (from 0) and its value; true once the amplifier has
  // confirmed it.
  bool Set(const QString& control, int index, int value);
  // Sends a configuration file (.jxcx) as the console's Open does, or saves the desk in one as
  // the console saves it; the path is an absolute file name's bytes (D-Bus "ay": a name need
  // not be UTF-8), used exactly as given. True once done.
  bool Load(const QByteArray& path);
  bool Save(const QByteArray& path);

 private:
  void Fail(const RequestFailure& why);

  FollowedAmplifier m_amplifier;
  QString m_path;
  DeskRequests& m_requests;
};

}  // namespace jx::daemon
