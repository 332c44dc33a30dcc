/*
 * A gtest fixture that runs the updater window against a jxsim Simulator on a TemporaryBus.
 * Message boxes, file dialogs and the success sound are replaced by handlers that record into the
 * fixture. The constructor installs these handlers and the destructor restores the previous ones.
 * The simulator's event lines are kept under m_mutex, so Log can copy them while the sink appends.
 * Tests plug amplifiers, open the window with Open or OpenAsStored, then pump Qt events with
 * PumpUntil while checking shown text, the transfer log, flash contents and the history file.
 */
#include "window_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "bootloader_constants.h"
#include "firmware_image.h"
#include "qt_application.h"
#include "success_sound.h"
#include "wait_until.h"

namespace jx::test {

using namespace jx::amplifier;

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

namespace {

// A nonzero g_deniedDevices overrides the bridge: a test that stores 2 gets *numDevices == 2
// without calling the bridge, while 0 passes the call through.
SI_STATUS CountDenied(uint32_t* numDevices) {
  const uint32_t denied = g_deniedDevices.load();
  if (denied == 0) {
    return SI_GetNumDeniedDevices(numDevices);
  }
  *numDevices = denied;
  return SI_SUCCESS;
}

}  // namespace

BridgeApi FixtureBridgeApi() {
  // Every other entry stays the linked bridge's; only the denied-device count is swapped.
  BridgeApi api = LinkedBridgeApi();
  api.GetNumDeniedDevices = &CountDenied;
  return api;
}

void EnsureApplication() {
  jxtest::EnsureApplication<QApplication>();
}

bool PumpUntil(const std::function<bool()>& condition) {
  // Qt events are handled for up to 5 ms before each check, so the window's timers and signals run
  // while the test waits; WaitUntil's 2 ms sleep follows each failed check.
  return jxtest::WaitUntil([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
  });
}

// m_state is built before the body runs, so XDG_STATE_HOME points at it before the window exists;
// m_bus is declared before m_simulator, so its path is ready for NewSimulator.
UpdaterWindowTest::UpdaterWindowTest() : m_state("jx740-state") {
  EnsureApplication();
  ::setenv("XDG_STATE_HOME", m_state.Path().c_str(), 1);
  NewSimulator();
  m_previousHandler =
      jxui::SetMessageHandler([this](QWidget*, const jxui::MessageRequest& request) {
        m_messages.push_back((request.title + QStringLiteral(": ") + request.text).toStdString());
        // Recording the history size here lets a test tell whether a history line was written
        // before or after the box appeared.
        m_historyAtMessage.push_back(History().size());
        // m_answer is returned only when the box offers it; otherwise Ok. For example, with
        // m_answer set to Yes, a box offering only Ok gets Ok.
        return (request.buttons & m_answer) != 0 ? m_answer : QMessageBox::Ok;
      });
  SetSoundPlayer([this] { ++m_sounds; });
  m_previousFileHandler =
      jxui::SetFileDialogHandler([this](QWidget*, const jxui::FileDialogRequest& request) {
        m_fileRequests.push_back(request);
        // An unscripted dialog fails the test, yet returns an empty string, the cancel answer, so
        // the window carries on.
        if (m_choices.empty()) {
          ADD_FAILURE() << "a file dialog that the test did not expect: "
                        << request.title.toStdString();
          return QString();
        }
        const QString chosen = m_choices.front();
        m_choices.pop_front();
        return chosen;
      });
}

UpdaterWindowTest::~UpdaterWindowTest() {
  if (HasFailure()) {
    // What the virtual amplifiers did (attached, detached, switched), for a failure that only a
    // busy machine shows.
    std::string events;
    for (const std::string& line : Log()) {
      // Lines with " <- " or " -> " are transfers (Received reads the " <- " ones) and are left
      // out here.
      if (line.find(" <- ") == std::string::npos && line.find(" -> ") == std::string::npos) {
        events += "  " + line + "\n";
      }
    }
    std::fprintf(stderr, "The virtual amplifiers' events:\n%s", events.c_str());
  }
  // The window is destroyed before the monitor it reads and the device it was given are closed,
  // and the simulator goes only after that.
  CloseWindow();
  m_simulator.reset();
  SetSoundPlayer({});
  jxui::SetMessageHandler(m_previousHandler);
  jxui::SetFileDialogHandler(m_previousFileHandler);
  // g_deniedDevices is process-wide, so it is reset for the next test.
  g_deniedDevices.store(0);
}

void UpdaterWindowTest::NewSimulator() {
  // The old simulator is destroyed before the new one is made on the same bus path, so the two
  // never exist together.
  m_simulator.reset();
  {
    std::lock_guard lock(m_mutex);
    m_log.clear();
  }
  m_simulator = std::make_unique<jxsim::Simulator>(m_bus.Path());
  m_simulator->SetEventSink(
      [this](const std::string& line) {
        std::lock_guard lock(m_mutex);
        m_log.push_back(line);
      },
      true);
}

void UpdaterWindowTest::StopWatching() {
  if (m_monitor != nullptr) {
    // The callback the window handed to watch.open runs while the monitor is still open.
    if (m_beforeClose) {
      m_beforeClose();
    }
    SI_CloseMonitor(m_monitor);
    m_monitor = nullptr;
  }
}

void UpdaterWindowTest::CloseWindow() {
  m_window.reset();
  StopWatching();
  m_device.CloseDevice(-1);
}

jxsim::AmplifierOptions UpdaterWindowTest::Options(const std::string& name,
                                                   const std::string& version) const {
  jxsim::AmplifierOptions options;
  options.name = name;
  options.firmwareVersion = version;
  // Each amplifier gets the fixture's m_timings, which stay zero unless a test changes them before
  // plugging.
  options.timings = m_timings;
  return options;
}

void UpdaterWindowTest::Plug(const std::string& name, const std::string& version) {
  Plug(Options(name, version));
}

void UpdaterWindowTest::Plug(const jxsim::AmplifierOptions& options) {
  std::string error;
  // In a void helper, a failed ASSERT_TRUE ends only this helper, not the calling test.
  ASSERT_TRUE(m_simulator->Plug(options, &error)) << error;
}

void UpdaterWindowTest::PlugBack(const std::string& name) {
  // Only the name is set here, unlike Plug, which also passes version and timings.
  jxsim::AmplifierOptions options;
  options.name = name;
  std::string error;
  ASSERT_TRUE(m_simulator->Plug(options, &error)) << error;
}

SettingsStoreFactory UpdaterWindowTest::StoreFactory() const {
  // The path is captured once as a QString, so every store the factory makes later opens the same
  // file.
  return [file = QString::fromStdString(StoreFile().string())] {
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
  };
}

void UpdaterWindowTest::Open(const UpdaterSettings& settings) {
  {
    // The scoped QSettings writes out its content when destroyed, before the window opens its own
    // store on the file.
    QSettings store(QString::fromStdString(StoreFile().string()), QSettings::IniFormat);
    SaveSettings(store, settings);
  }
  OpenAsStored();
}

void UpdaterWindowTest::OpenAsStored() {
  DeviceWatch watch;
  // The window calls open with its close callback; both the callback and the monitor are kept for
  // StopWatching, and -1 is returned when no monitor opened.
  watch.open = [this](std::function<void()> beforeClose) {
    m_beforeClose = std::move(beforeClose);
    m_monitor = SI_OpenMonitor();
    return m_monitor != nullptr ? SI_MonitorDescriptor(m_monitor) : -1;
  };
  watch.read = [this](SI_DEVICE_EVENT* events, int maxEvents) {
    return SI_ReadMonitorEvents(m_monitor, events, maxEvents);
  };
  // A factory set in m_openStore replaces the one on the fixture's ini file.
  m_window = std::make_unique<CJX740Dlg>(m_device, watch, BuiltInFirmware(),
                                         m_openStore ? m_openStore : StoreFactory());
  m_window->SetWaitBounds(m_switchLook, m_switchBound, m_returnBound);
  m_window->show();  // the first placement discovers and refreshes
}

std::filesystem::path UpdaterWindowTest::BuiltInFirmware() const {
  return std::filesystem::path(JX_SOURCE_DIR) / "resources/firmware/JX740.hex";
}

bool UpdaterWindowTest::StatusIs(const char* status) {
  // The status must equal `status` exactly; a text with extra words never matches.
  return PumpUntil([&] { return Shown(ids::kStatus) == status; });
}

std::vector<std::string> UpdaterWindowTest::Log() {
  std::lock_guard lock(m_mutex);
  return m_log;
}

std::vector<std::string> UpdaterWindowTest::Received(const std::string& name) {
  // For amp1, the line "amp1 <- $QDI:1" yields "$QDI:1"; rfind(prefix, 0) matches only at the
  // start.
  const std::string prefix = name + " <- ";
  std::vector<std::string> lines;
  for (const std::string& line : Log()) {
    if (line.rfind(prefix, 0) == 0) {
      lines.push_back(line.substr(prefix.size()));
    }
  }
  return lines;
}

bool UpdaterWindowTest::FlashHoldsTheImage(const std::string& name) {
  return FlashHoldsTheImage(*m_simulator, name);
}

bool UpdaterWindowTest::FlashHoldsTheImage(const jxsim::Simulator& simulator,
                                           const std::string& name) const {
  FirmwareImage image;
  if (!ReadFirmwareImage(BuiltInFirmware(), image)) {
    ADD_FAILURE() << "the built-in image cannot be read";
    return false;
  }
  const std::optional<std::vector<uint8_t>> flash = simulator.Flash(name);
  if (!flash) {
    return false;
  }
  // Pages from kFirstApplicationPage up to 61 are compared, and only where the image sets data;
  // pages it leaves empty are not checked.
  constexpr std::size_t kSignaturePage = 62;
  for (std::size_t page = kFirstApplicationPage; page < kSignaturePage; ++page) {
    if (image.pageHasData[page] && !std::equal(flash->begin() + page * kFlashPageSize,
                                               flash->begin() + (page + 1) * kFlashPageSize,
                                               image.image.begin() + page * kFlashPageSize)) {
      ADD_FAILURE() << "page " << page << " differs from the image";
      return false;
    }
  }
  // The signature sits at bytes 510 and 511 of page 62, low byte first.
  const std::size_t signature = kSignaturePage * kFlashPageSize + 510;
  return (*flash)[signature] == (kValidationSignature & 0xFF) &&
         (*flash)[signature + 1] == (kValidationSignature >> 8);
}

std::vector<std::string> UpdaterWindowTest::History() {
  // A missing file leaves the stream failed, so the result is an empty list rather than an error.
  std::ifstream file(m_state.Path() / "JX740_Updater" / "history.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace jx::test
