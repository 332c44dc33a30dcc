// The console's desk on the session bus, so that jx740-ctl can work on the amplifier the
// console holds (a bridge device is held by one program at a time). A change asked for here
// moves the desk and is sent as the operator's move would be; every change of the desk, by
// the amplifier's replies, the operator or a loaded file, is told in the Changed signal.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <string_view>

#include "console_view.h"
#include "desk_change.h"
#include "link.h"

namespace korvane {

class DeskService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.jx740.Korvane.Desk")

 public:
  struct Hooks {
    std::function<DeskSettings()> desk;                // the controls as they stand
    std::function<QString(const QString& path)> load;  // Open without the dialogs
    std::function<QString(const QString& path)> save;  // Save As without the dialogs
    // Sends one command as the operator's move would; the link's own send when unset.
    std::function<bool(jx::CommandCode, char, std::optional<std::string_view>)> send;
  };

  DeskService(Link& link, ConsoleView& view, Hooks hooks, QObject* parent = nullptr);
  // Withdraws the offer, so that a later console of the same program can make it.
  ~DeskService() override;

  // Offers the desk on the session bus. False when there is no session bus or another
  // console offers its desk already; the console works on all the same.
  bool Offer();

 public slots:
  // The link name of the amplifier the console holds; empty while it holds none.
  QString Device();
  // Its identity: link, model, banner, hardware_model, hardware_revision, firmware_version,
  // firmware_date, firmware_time.
  QVariantMap Identity();
  // The desk as korvane::DeskValues lists it.
  QList<int> Desk();
  // One change (control as korvane::ControlName names it); true when the amplifier echoed
  // every command it took. False for an unknown control, a value out of range, or no
  // amplifier.
  bool Set(const QString& control, int index, int value);
  // Empty when done, else why not ("Unable to load file. ...", "the amplifier did not
  // confirm N commands", ...).
  QString Load(const QString& path);
  QString Save(const QString& path);

 signals:
  void Changed(const QString& control, int index, int value);

 private:
  void Tell(DeskControl control, int index, int value);

  Link& m_link;
  ConsoleView& m_view;
  Hooks m_hooks;
  bool m_offered = false;
};

}  // namespace korvane
