// The updater window offscreen against virtual amplifiers on a private bus, with its message
// boxes answered by the test, its sounds counted and its update history in a private folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file_dialog.h"
#include "jx740_dlg.h"
#include "linked_bridge_api.h"
#include "message_box.h"
#include "simulator.h"
#include "temp_dir.h"
#include "temporary_bus.h"
#include "updater_ids.h"

namespace jx::test {

// Whether any of `lines` holds `part`.
bool Contains(const std::vector<std::string>& lines, const std::string& part);

inline constexpr const char* kBuiltInVersion = "2025.02.20.1138";
inline constexpr const char* kOlder = "2024.06.11.0900";

// Amplifiers the bridge reports attached but refused to this user. The bridge lists only the
// device bus here and refuses nothing, so a test sets the count; 0 leaves it to the bridge.
inline std::atomic<uint32_t> g_deniedDevices{0};
// The bridge linked into the tests, with the count of refused amplifiers above.
jx::amplifier::BridgeApi FixtureBridgeApi();

void EnsureApplication();
// Processes the window's events until `condition` holds (false after the deadline).
bool PumpUntil(const std::function<bool()>& condition);

class UpdaterWindowTest : public ::testing::Test {
 protected:
  UpdaterWindowTest();
  ~UpdaterWindowTest() override;

  // What the program does at its end: the watching stops, the notifier having gone first.
  void StopWatching();
  // Closes the window and the amplifier as the program's end does, so that a test can open
  // another window.
  void CloseWindow();

  jxsim::AmplifierOptions Options(const std::string& name = "amp1",
                                  const std::string& version = kOlder) const;
  void Plug(const std::string& name, const std::string& version = kOlder);
  void Plug(const jxsim::AmplifierOptions& options);
  // A new simulator on the bus, with an empty transfer log (the old one's amplifiers go).
  void NewSimulator();
  // Plugs an unplugged amplifier in again under its name.
  void PlugBack(const std::string& name);
  // Writes `settings` to the private store, then opens the window, which loads them.
  void Open(const UpdaterSettings& settings = {});
  // Opens the window with the private store as it stands (no file: no options stored).
  void OpenAsStored();
  // The private store's file, and a store on it.
  std::filesystem::path StoreFile() const {
    return m_state.Path() / "config" / "JX740_Updater.ini";
  }
  SettingsStoreFactory StoreFactory() const;

  QString Shown(int id) { return m_window->FirmwarePage().Text(id)->text(); }
  bool StatusIs(const char* status);
  std::vector<std::string> Log();
  // The lines the amplifier `name` received, in order (the simulator's transfer log).
  std::vector<std::string> Received(const std::string& name);
  // Whether the amplifier's flash holds the built-in image in every page the image sets below
  // the signature page of a 32 KB controller, and the signature.
  bool FlashHoldsTheImage(const std::string& name);
  // The same for an amplifier of another simulator (one on another face).
  bool FlashHoldsTheImage(const jxsim::Simulator& simulator, const std::string& name) const;
  // The update history's lines, each as it was written.
  std::vector<std::string> History();
  std::filesystem::path BuiltInFirmware() const;

  jxtest::TempDir m_state;
  jxtest::TemporaryBus m_bus;
  std::unique_ptr<jxsim::Simulator> m_simulator;
  const jx::amplifier::BridgeApi m_api = FixtureBridgeApi();
  amplifier::DeviceAccess m_device{m_api};
  SI_MONITOR* m_monitor = nullptr;
  SettingsStoreFactory m_openStore;  // the window's store; StoreFactory() unless a test sets it
  std::function<void()> m_beforeClose;
  std::unique_ptr<CJX740Dlg> m_window;
  jxsim::AmplifierTimings m_timings = jxsim::AmplifierTimings::Zero();
  // The window's waits after the switch and for a return, given to it before it shows.
  std::chrono::milliseconds m_switchLook{250};
  std::chrono::milliseconds m_switchBound{3000};
  std::chrono::milliseconds m_returnBound{30000};

  // Every message box the window opened, as "title: text"; answered with `m_answer` (or Ok).
  std::vector<std::string> m_messages;
  // How many update history lines there were when each message box opened.
  std::vector<std::size_t> m_historyAtMessage;
  QMessageBox::StandardButton m_answer = QMessageBox::Ok;
  int m_sounds = 0;
  // File dialogs take their answers from `m_choices` in order (an empty text: cancelled) and
  // leave what they were asked in `m_fileRequests`.
  std::deque<QString> m_choices;
  std::vector<jxui::FileDialogRequest> m_fileRequests;

 private:
  jxui::MessageHandler m_previousHandler;
  jxui::FileDialogHandler m_previousFileHandler;
  std::mutex m_mutex;
  std::vector<std::string> m_log;
};

}  // namespace jx::test
