// A console window on a private bus with virtual amplifiers, and a record of what each
// amplifier received on the wire.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvane_dlg.h"
#include "link.h"
#include "simulator.h"
#include "temporary_bus.h"

namespace consoletest {

// The one QApplication of the test program (offscreen unless told otherwise).
void EnsureApplication();

// Lets the window handle its events until `condition` holds or 10 s pass.
bool PumpUntil(const std::function<bool()>& condition);
// Lets the window handle what is waiting now, and what that posts, for a short while.
void PumpAWhile();

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest();
  ~ConsoleTest() override;

  // Plugs in an amplifier (KT260 unless told otherwise).
  void Plug(const std::string& name = "amp1", const std::string& model = "KT260");
  // Makes the console and runs its start-up; waits until the status settles on the model.
  void StartConsole(const std::string& expectedStatus = "KT260 Device Connected");

  // Host-to-amplifier transfers of `name`, in order, since the last ClearWire.
  std::vector<std::string> Wire(const std::string& name = "amp1");
  void ClearWire();

  QString Status() const;
  korvane::ConsoleView& View() { return m_console->View(); }

  jxtest::TemporaryBus m_bus;
  std::unique_ptr<jxsim::Simulator> m_simulator;
  korvane::Link m_link;
  korvane::WindowOrigin m_origin;
  std::unique_ptr<korvane::CKorvaneDlg> m_console;

 private:
  std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_wire;  // amplifier, transfer
};

}  // namespace consoletest
