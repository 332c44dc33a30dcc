/*
 * Creates one offscreen QApplication shared by all console tests and offers event pumping with a
 * deadline. It sets up ConsoleTest, a simulator on a private bus whose event sink is parsed into
 * per-amplifier records of the bytes the host sent, together with whether the wait cursor was set
 * at each "$QDI:1" probe. Tests start the console dialog, open its Connect menu and device list
 * with real mouse clicks, and read back the status and firmware labels and the device items.
 * Teardown destroys the dialog, closes the link port and only then drops the simulator.
 */
#include "console_fixture.h"

#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <chrono>
#include <thread>

#include "console_ids.h"
#include "file_bytes.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace consoletest {

void EnsureApplication() {
  if (QApplication::instance() != nullptr) {
    return;
  }
  // Offscreen, with a second screen to the left of the first, where origins are negative, and
  // a third on the right too small for the console (a large scale factor on a laptop).
  static jxtest::TempDir folder("console-screens");
  // The screen layout is written once to a file in a folder that lives for the whole process, and
  // the offscreen platform is pointed at that file.
  static const std::string platform = [] {
    const auto config = folder.Path() / "screens.json";
    jxtest::WriteFile(config, R"({"screens": [
      {"name": "main", "x": 0, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96},
      {"name": "left", "x": -1600, "y": 0, "width": 1600, "height": 900, "logicalDpi": 96},
      {"name": "small", "x": 1280, "y": 0, "width": 640, "height": 450, "logicalDpi": 96}]})");
    return "offscreen:configfile=" + config.string();
  }();
  // QApplication keeps references to argc and argv, so both are static and outlive it; the
  // application object itself is never deleted.
  static int argc = 3;
  static char name[] = "console_tests";
  static char option[] = "-platform";
  static std::string value = platform;
  // argv ends with a null entry after the three arguments that argc counts.
  static char* argv[] = {name, option, value.data(), nullptr};
  new QApplication(argc, argv);
}

bool PumpUntil(const std::function<bool()>& condition) {
  return jxtest::WaitUntil([&] {
    // Each poll handles pending events for at most 5 ms before it checks the condition, so the
    // condition sees the GUI's latest state.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
  });
}

void PumpAWhile() {
  // Runs the event loop for a fixed 200 ms and sleeps 2 ms between rounds, for effects that have
  // no condition to wait on.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

ConsoleTest::ConsoleTest() {
  EnsureApplication();
  m_simulator = std::make_unique<jxsim::Simulator>(m_bus.Path());
  m_simulator->SetEventSink(
      [this](const std::string& line) {
        // "NAME <- "BYTES"": what the host sent, with \r and \n written out.
        const std::size_t arrow = line.find(" <- \"");
        // Event lines without the arrow, and any that do not end in a quote, are ignored.
        if (arrow == std::string::npos || line.back() != '"') {
          return;
        }
        // Takes what lies between the opening quote and the final character. For example, for amp1
        // <- "$QDI:1\r\n" the arrow is at 4, the text starts at 9, and the trailing quote is
        // dropped.
        std::string text = line.substr(arrow + 5, line.size() - arrow - 6);
        std::string bytes;
        for (std::size_t i = 0; i < text.size(); ++i) {
          if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            // Only \r and \n become control bytes; a backslash before any other character yields
            // that character, and a lone backslash at the end is kept as it is.
            bytes += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
          } else {
            bytes += text[i];
          }
        }
        std::lock_guard lock(m_mutex);
        // Stored as the amplifier name and the unescaped bytes, in the order the events arrive.
        m_wire.emplace_back(line.substr(0, arrow), bytes);
        if (bytes == "$QDI:1\r\n") {
          // The window's thread is blocked in the scan or the connection that sent it, so the
          // cursor it set before sending stays as it is while it is read here.
          const QCursor* cursor = QGuiApplication::overrideCursor();
          // One entry per probe, which is true when a wait cursor is the top override cursor at
          // that moment.
          m_waitAtProbe.push_back(cursor != nullptr && cursor->shape() == Qt::WaitCursor);
        }
      },
      true);
}

ConsoleTest::~ConsoleTest() {
  // The dialog goes first, then the port it was given is closed, and the simulator is dropped
  // last.
  m_console.reset();
  m_link.ClosePort();
  m_simulator.reset();
}

void ConsoleTest::Plug(const std::string& name, const std::string& model) {
  jxsim::AmplifierOptions options;
  options.name = name;
  options.model = model;
  Plug(options);
}

void ConsoleTest::Plug(const jxsim::AmplifierOptions& options) {
  std::string error;
  ASSERT_TRUE(m_simulator->Plug(options, &error)) << error;
}

void ConsoleTest::StartConsole(const std::string& expectedStatus,
                               korvane::HotPlug::MonitorOpener openMonitor) {
  m_console =
      std::make_unique<korvane::CKorvaneDlg>(m_link, m_origin, nullptr, std::move(openMonitor));
  m_console->Initialize();
  m_console->show();
  // Pumps events until the status label shows exactly expectedStatus; on time-out, the actual text
  // is printed.
  ASSERT_TRUE(PumpUntil([&] { return Status() == QString::fromStdString(expectedStatus); }))
      << Status().toStdString();
}

std::vector<std::string> ConsoleTest::Wire(const std::string& name) {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> transfers;
  for (const auto& [amplifier, bytes] : m_wire) {
    if (amplifier == name) {
      transfers.push_back(bytes);
    }
  }
  return transfers;
}

void ConsoleTest::ClearWire() {
  std::lock_guard lock(m_mutex);
  m_wire.clear();
  m_waitAtProbe.clear();
}

std::vector<bool> ConsoleTest::WaitCursorAtProbes() {
  std::lock_guard lock(m_mutex);
  return m_waitAtProbe;
}

QMenu* ConsoleTest::OpenConnectMenu() {
  QMenuBar* bar = m_console->MenuBar();
  QMenu* menu = m_console->ConnectMenu();
  // Clicks the centre of the menu's entry in the menu bar, as a user would, and then waits until
  // the menu shows.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
  EXPECT_TRUE(PumpUntil([&] { return menu->isVisible(); }));
  return menu;
}

QMenu* ConsoleTest::OpenDeviceList() {
  QMenu* connect = m_console->ConnectMenu();
  QMenu* devices = m_console->Devices().DeviceList();
  // The click lands inside the Connect menu, so that menu must already be open, as OpenConnectMenu
  // leaves it.
  QTest::mouseClick(connect, Qt::LeftButton, {},
                    connect->actionGeometry(devices->menuAction()).center());
  EXPECT_TRUE(PumpUntil([&] { return devices->isVisible(); }));
  return devices;
}

void ConsoleTest::Choose(QMenu* menu, QAction* item) {
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
  // There is no condition to wait for, so the chosen action gets a fixed 200 ms to take effect.
  PumpAWhile();
}

void ConsoleTest::CloseMenus() {
  // The device list is hidden before the Connect menu that contains it.
  for (QMenu* menu : {m_console->Devices().DeviceList(), m_console->ConnectMenu()}) {
    menu->hide();
  }
  PumpAWhile();
}

std::vector<MenuItem> ConsoleTest::DeviceItems() {
  std::vector<MenuItem> items;
  for (QAction* action : m_console->Devices().DeviceList()->actions()) {
    // Each item keeps its text, object name, enabled state and checked state, in the menu's order.
    items.push_back({action->text().toStdString(), action->objectName().toStdString(),
                     action->isEnabled(), action->isChecked()});
  }
  return items;
}

QString ConsoleTest::Firmware() const {
  return m_console->View().Text(korvane::ids::kFirmwareValue)->text();
}

QString ConsoleTest::Status() const {
  return m_console->View().Text(korvane::ids::kStatus)->text();
}

}  // namespace consoletest
