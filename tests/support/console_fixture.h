// A console window on a private bus with virtual amplifiers, and a record of what each
// amplifier received on the wire.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QMenu>

#include "korvane_dlg.h"
#include "link.h"
#include "linked_bridge_api.h"
#include "simulator.h"
#include "temporary_bus.h"

// Failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace consoletest {

// What a scan sends each amplifier it probes: the queries of its type and its name.
inline const std::vector<std::string> kProbe = {"$QDI:1\r\n", "$QDI:4\r\n"};

// The one QApplication of the test program (offscreen unless told otherwise).
void EnsureApplication();

// Lets the window handle its events until `condition` holds or 10 s pass.
bool PumpUntil(const std::function<bool()>& condition);
// Lets the window handle what is waiting now, and what that posts, for a short while.
void PumpAWhile();

// A menu item's text, object name (its identifier), and enabled and ticked states.
struct MenuItem {
  std::string text;
  std::string id;
  bool enabled = false;
  bool ticked = false;
  bool operator==(const MenuItem&) const = default;
  friend void PrintTo(const MenuItem& item, std::ostream* out) {
    *out << '{' << item.text << ", " << item.id << (item.enabled ? ", enabled" : ", disabled")
         << (item.ticked ? ", ticked}" : "}");
  }
};

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest();
  ~ConsoleTest() override;

  // Plugs in an amplifier (KT260 unless told otherwise).
  void Plug(const std::string& name = "amp1", const std::string& model = "KT260");
  void Plug(const jxsim::AmplifierOptions& options);
  // Makes the console and runs its start-up; waits until the status settles on the model.
  void StartConsole(const std::string& expectedStatus = "KT260 Device Connected",
                    korvane::HotPlug::MonitorOpener openMonitor = &SI_OpenMonitor);

  // The menus, as the operator opens them: a click on the menu bar's Connect, then a click on
  // "Connect to Device" in it. Each returns the menu now open.
  QMenu* OpenConnectMenu();
  QMenu* OpenDeviceList();
  // A click on `item` of the open `menu` (a disabled item does nothing); the menus close.
  void Choose(QMenu* menu, QAction* item);
  // Closes whatever menu is open.
  void CloseMenus();
  // The device list's items as they stand.
  std::vector<MenuItem> DeviceItems();
  // The firmware version the status area shows.
  QString Firmware() const;

  // Whether the wait cursor was shown at each identity probe ("$QDI:1") that reached an
  // amplifier since the last ClearWire: the window was blocked in a scan or a connection.
  std::vector<bool> WaitCursorAtProbes();

  // Host-to-amplifier transfers of `name`, in order, since the last ClearWire.
  std::vector<std::string> Wire(const std::string& name = "amp1");
  void ClearWire();

  QString Status() const;
  korvane::ConsoleView& View() { return m_console->View(); }

  jxtest::TemporaryBus m_bus;
  std::unique_ptr<jxsim::Simulator> m_simulator;
  jx::amplifier::Link m_link{jx::amplifier::LinkedBridgeApi()};
  korvane::WindowOrigin m_origin;
  std::unique_ptr<korvane::CKorvaneDlg> m_console;

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_wire;  // amplifier, transfer
  std::vector<bool> m_waitAtProbe;
};

}  // namespace consoletest
