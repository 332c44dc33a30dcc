// The console's desk on the session bus, so that jx740-ctl can work on the amplifier the
// console holds (a bridge device is held by one program at a time). A change asked for here
// moves the desk and is sent as the operator's move would be; every change of the desk, by
// the amplifier's replies, the operator or a loaded file, is told in the Changed signal.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <string>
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
    std::function<jx::desk::DeskState()> desk;  // the controls as they stand
    // Open and Save As without the dialogs; the path is an absolute file name's bytes.
    std::function<QString(const std::string& path)> load;
    std::function<QString(const std::string& path)> save;
    // Sends one command as the operator's move would; true when its echo came within the
    // link's wait. The link's own send when unset.
    std::function<bool(jx::CommandCode, char, std::optional<std::string_view>)> send;
    // Waits for the late answers of the commands whose echo did not come in time; true when
    // every one came. Unset: a command not echoed in time is not confirmed.
    std::function<bool()> settle;
  };

  DeskService(jx::amplifier::Link& link, ConsoleView& view, Hooks hooks, QObject* parent = nullptr);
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
  // The desk as jx::desk::DeskValues lists it.
  QList<int> Desk();
  // One change (control as jx::desk::ControlName names it); true when the amplifier echoed
  // every command it took. False for an unknown control, a value out of range, or no
  // amplifier.
  bool Set(const QString& control, int index, int value);
  // Empty when done, else why not ("Unable to load file. ...", "the amplifier did not
  // confirm N commands", ...). The path is an absolute file name as bytes (D-Bus "ay"): a
  // name need not be UTF-8, and it is used exactly as given, never cleaned, so that it
  // reaches the file the caller names. A relative path is refused: it would be taken from
  // the console's own working folder, not the caller's.
  QString Load(const QByteArray& path);
  QString Save(const QByteArray& path);

 signals:
  void Changed(const QString& control, int index, int value);

 private:
  void Tell(jx::desk::DeskControl control, int index, int value);

  jx::amplifier::Link& m_link;
  ConsoleView& m_view;
  Hooks m_hooks;
  bool m_offered = false;
};

}  // namespace korvane
