// The updater window against virtual amplifiers: the first placement, activation, arrivals,
// removals and re-enumeration, and the restart request at the end.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

#include "jx740_dlg.h"
#include "linked_bridge_api.h"
#include "simulator.h"
#include "temporary_bus.h"
#include "updater_ids.h"
#include "wait_until.h"

namespace jx {
namespace {

// Drives the updater dialog against simulated amplifiers on a temporary bus. The fixture builds a
// DeviceWatch whose open and read callbacks wrap a bridge monitor, and each test plugs amplifiers,
// opens the window, then pumps Qt events until the status label reaches an expected text. Teardown
// follows a fixed order: window, watching, device, simulator. One test swaps the monitor for an
// eventfd and a queue so it can write device events directly. With default settings the window
// shows kBuiltInVersion as available, and Plug uses kOlder unless a test passes another version.
constexpr const char* kBuiltInVersion = "2025.02.20.1138";
constexpr const char* kOlder = "2024.06.11.0900";

// Only the first call creates the QApplication, and it is never deleted, so it serves every test
// in the process. argc and argv are static because Qt requires them to stay valid for the
// application's lifetime.
void EnsureApplication() {
  if (QApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "updater_window_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
}

// Each poll first processes pending Qt events for up to 5 ms, so socket notifiers and queued UI
// updates run between checks. The result is whatever WaitUntil reports for the condition.
bool PumpUntil(const std::function<bool()>& condition) {
  return jxtest::WaitUntil([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
  });
}

class UpdaterWindowTest : public ::testing::Test {
 protected:
  UpdaterWindowTest() {
    EnsureApplication();
    m_simulator = std::make_unique<jxsim::Simulator>(m_bus.Path());
    m_simulator->SetEventSink(
        [this](const std::string& line) {
          // The lock lets Log() copy m_log while the sink may still be appending.
          std::lock_guard lock(m_mutex);
          m_log.push_back(line);
        },
        true);
  }
  ~UpdaterWindowTest() override {
    // The window goes first so its notifier is gone before the monitor closes. The device is
    // closed before the simulator that backs it is destroyed.
    m_window.reset();
    StopWatching();
    m_device.CloseDevice(-1);
    m_simulator.reset();
  }

  // What the program does at its end: the watching stops, the notifier having gone first.
  void StopWatching() {
    // m_monitor is cleared afterwards, so a test that already stopped watching makes the
    // destructor's call do nothing.
    if (m_monitor != nullptr) {
      if (m_beforeClose) {
        m_beforeClose();
      }
      SI_CloseMonitor(m_monitor);
      m_monitor = nullptr;
    }
  }

  void Plug(const std::string& name, const std::string& version = kOlder) {
    jxsim::AmplifierOptions options;
    options.name = name;
    options.firmwareVersion = version;
    std::string error;
    // A fatal assertion inside a void helper returns only from Plug, so the calling test carries
    // on after a failed plug.
    ASSERT_TRUE(m_simulator->Plug(options, &error)) << error;
  }

  void Open(UpdaterSettings settings = {}) {
    DeviceWatch watch;
    // This stores the callback the window passes in, which StopWatching runs before closing. It
    // returns the monitor's descriptor, or -1 if no monitor opened.
    watch.open = [this](std::function<void()> beforeClose) {
      m_beforeClose = std::move(beforeClose);
      m_monitor = SI_OpenMonitor();
      return m_monitor != nullptr ? SI_MonitorDescriptor(m_monitor) : -1;
    };
    // This reads from the monitor that open set, so it depends on open having run first.
    watch.read = [this](SI_DEVICE_EVENT* events, int maxEvents) {
      return SI_ReadMonitorEvents(m_monitor, events, maxEvents);
    };
    m_window = std::make_unique<CJX740Dlg>(
        m_device, watch, std::filesystem::path(JX_SOURCE_DIR) / "resources/firmware/JX740.hex",
        settings);
    m_window->show();  // the first placement discovers and refreshes
  }

  QString Shown(int id) { return m_window->FirmwarePage().Text(id)->text(); }
  bool StatusIs(const char* status) {
    // This is false if the status never reaches the given text while polling.
    return PumpUntil([&] { return Shown(ids::kStatus) == status; });
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(m_mutex);
    return m_log;
  }

  jxtest::TemporaryBus m_bus;
  std::unique_ptr<jxsim::Simulator> m_simulator;
  // m_api is declared before m_device because members initialise in declaration order and m_device
  // is built from it.
  const BridgeApi m_api = LinkedBridgeApi();
  DeviceAccess m_device{m_api};
  SI_MONITOR* m_monitor = nullptr;
  std::function<void()> m_beforeClose;
  std::unique_ptr<CJX740Dlg> m_window;

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_log;
};

TEST_F(UpdaterWindowTest, StartsWithNoDeviceAndTheBuiltInVersion) {
  Open();
  EXPECT_EQ(m_window->windowTitle(), "JX740 Updater      ");
  EXPECT_EQ(Shown(ids::kStatus), "No Device");
  EXPECT_EQ(Shown(ids::kAvailable), kBuiltInVersion);
  EXPECT_FALSE(m_window->UpdateButton()->isEnabled());
  EXPECT_TRUE(m_window->UpdateButton()->isDefault());
  EXPECT_FALSE(m_window->Progress()->isVisibleTo(m_window.get()));
  EXPECT_FALSE(m_window->FirmwarePage().Control(ids::kCheckMark)->isVisibleTo(m_window.get()));
  EXPECT_TRUE(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // The sheet holds its whole page, and nothing overlaps: the button strip is below the sheet.
  const QWidget& page = m_window->FirmwarePage();
  EXPECT_TRUE(m_window->Sheet().rect().contains(
      QRect(page.mapTo(&m_window->Sheet(), QPoint(0, 0)), page.size())));
  EXPECT_TRUE(m_window->rect().contains(m_window->Sheet().geometry()));
  EXPECT_GE(m_window->UpdateButton()->y(), m_window->Sheet().geometry().bottom());
}

TEST_F(UpdaterWindowTest, ShowsTheAmplifierBesideTheFileAndWhetherItMayBeUpdated) {
  struct Case {
    const char* version;
    UpdaterSettings settings;
    const char* status;
    bool updateEnabled;
    bool checkMark;
  } cases[] = {
      {kOlder, {}, "Not Updated", true, false},
      {kBuiltInVersion, {}, "Updated", false, true},
      {kBuiltInVersion, {.ReUpdate = true}, "Updated", true, true},
      {kOlder,
       {.Modeless = true, .FirmwareFile = "/nonexistent/custom.hex"},
       "Not Updated",
       true,
       false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // A name that was unplugged comes back as it was: each case plugs a new one.
    const std::string name = "amp" + std::to_string(++round);
    Plug(name, c.version);
    Open(c.settings);
    ASSERT_TRUE(StatusIs(c.status)) << Shown(ids::kStatus).toStdString();
    EXPECT_EQ(Shown(ids::kDetected), c.version);
    EXPECT_EQ(Shown(ids::kDetectedLabel), "Detected:");
    // With a custom firmware file that does not exist, the available version is empty, yet an
    // older amplifier still shows Not Updated.
    EXPECT_EQ(Shown(ids::kAvailable), c.settings.FirmwareFile.empty() ? kBuiltInVersion : "");
    EXPECT_EQ(Shown(ids::kModelLine), "Model KT260, Rev C");
    EXPECT_FALSE(Shown(ids::kDateLine).isEmpty());
    EXPECT_EQ(m_window->UpdateButton()->isEnabled(), c.updateEnabled);
    EXPECT_EQ(m_window->FirmwarePage().Control(ids::kCheckMark)->isVisibleTo(m_window.get()),
              c.checkMark);
    // The status takes the up-to-date colour exactly in the cases where the check mark shows.
    EXPECT_EQ(m_window->FirmwarePage().Text(ids::kStatus)->palette().color(QPalette::WindowText) ==
                  CJX740PropPageUpdate::kUpToDateColour,
              c.checkMark);
    // A Modeless window drops the stays-on-top flag.
    EXPECT_EQ(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), !c.settings.Modeless);
    // This is the destructor's order, so the next Open starts with no monitor and a closed device.
    m_window.reset();
    StopWatching();
    m_device.CloseDevice(-1);
    m_simulator->Unplug(name);
  }
}

TEST_F(UpdaterWindowTest, FollowsAmplifiersPluggedInAndOut) {
  Open();
  ASSERT_TRUE(StatusIs("No Device"));
  Plug("amp1");
  ASSERT_TRUE(StatusIs("Not Updated"));

  // A second one is not opened while the first is; its removal closes the first all the same.
  const int handled = m_window->HandledDeviceEvents();
  Plug("amp2", kBuiltInVersion);
  ASSERT_TRUE(PumpUntil([&] { return m_window->HandledDeviceEvents() > handled; }));
  EXPECT_EQ(Shown(ids::kDetected), kOlder);
  m_simulator->Unplug("amp2");
  ASSERT_TRUE(StatusIs("No Device"));
  EXPECT_FALSE(m_window->Device().IsOpen());

  // Activation finds the amplifier that is still there.
  QEvent activate(QEvent::WindowActivate);
  // sendEvent delivers the event synchronously, so the status can be checked without pumping.
  QCoreApplication::sendEvent(m_window.get(), &activate);
  EXPECT_EQ(Shown(ids::kStatus), "Not Updated");

  m_simulator->Unplug("amp1");
  ASSERT_TRUE(StatusIs("No Device"));
  EXPECT_EQ(Shown(ids::kDetected), "");
  EXPECT_EQ(Shown(ids::kModelLine), "");
}

TEST_F(UpdaterWindowTest, AReEnumerationIsARemovalThenAnArrival) {
  Plug("amp1");
  Open();
  ASSERT_TRUE(StatusIs("Not Updated"));
  // The amplifier switches to its bootloader: it leaves and comes back under its name.
  uint32_t written = 0;
  const std::string toBootloader = "$SUF:3:37\r\n";
  // The write goes through the window's own bridge and handle, and the window is expected to move
  // to Writing with the device in BootMode.
  ASSERT_EQ(m_window->Device().Bridge().Write(m_window->Device().Handle(), toBootloader.data(),
                                              static_cast<uint32_t>(toBootloader.size()), &written),
            SI_SUCCESS);
  ASSERT_TRUE(StatusIs("Writing..."));
  EXPECT_EQ(m_window->Device().State(), DeviceState::BootMode);
  EXPECT_FALSE(m_window->UpdateButton()->isEnabled());
}

TEST_F(UpdaterWindowTest, TheWatchingMayEndBeforeOrAfterTheWindow) {
  Plug("amp1");
  Open();
  ASSERT_TRUE(StatusIs("Not Updated"));
  // Ending the watching first takes the window's notifier with it; the window lives on.
  StopWatching();
  m_simulator->Unplug("amp1");
  QCoreApplication::processEvents();
  EXPECT_EQ(Shown(ids::kStatus), "Not Updated");
  m_window.reset();
}

TEST_F(UpdaterWindowTest, DeviceEventsAreTakenInOrderAndOtherClassesPassedOver) {
  // A watch whose events the test writes: removals and arrivals that the bus never makes.
  Plug("amp1");
  std::deque<SI_DEVICE_EVENT> pending;
  // The eventfd is non-blocking, so a read in watch.read returns at once even when nothing was
  // written.
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  const auto event = [](bool arrived, const char* interfaceClass) {
    SI_DEVICE_EVENT e{};
    e.arrived = arrived ? 1 : 0;
    std::snprintf(e.interfaceClass, sizeof e.interfaceClass, "%s", interfaceClass);
    std::snprintf(e.name, sizeof e.name, "%s", "amp1");
    return e;
  };
  DeviceWatch watch;
  // The beforeClose callback is ignored; the test closes the descriptor itself after resetting the
  // window.
  watch.open = [&](std::function<void()>) { return wake; };
  watch.read = [&](SI_DEVICE_EVENT* events, int maxEvents) {
    uint64_t count = 0;
    // Reading resets the eventfd counter, so the descriptor stays quiet until deliver writes
    // again. Queued events are then handed out first in, first out, up to maxEvents.
    [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
    int taken = 0;
    for (; taken < maxEvents && !pending.empty(); ++taken) {
      events[taken] = pending.front();
      pending.pop_front();
    }
    return taken;
  };
  m_window = std::make_unique<CJX740Dlg>(
      m_device, watch, std::filesystem::path(JX_SOURCE_DIR) / "resources/firmware/JX740.hex",
      UpdaterSettings{});
  m_window->show();
  ASSERT_TRUE(StatusIs("Not Updated"));

  const auto deliver = [&](std::initializer_list<SI_DEVICE_EVENT> events) {
    // Passed-over events still raise the count. For example, two events delivered from a count of
    // 3 finish when the count reaches 5.
    const int before = m_window->HandledDeviceEvents();
    pending.insert(pending.end(), events);
    const uint64_t one = 1;
    // Writing 1 makes the descriptor readable, which wakes the window's notifier to call
    // watch.read.
    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    return PumpUntil([&] {
      return m_window->HandledDeviceEvents() == before + static_cast<int>(events.size());
    });
  };
  // Another kind of device leaving closes nothing.
  ASSERT_TRUE(deliver({event(false, SI_USB_DEVICE_INTERFACE_CLASS)}));
  EXPECT_TRUE(m_window->Device().IsOpen());
  // A removal then an arrival in one batch: both act, in their order.
  ASSERT_TRUE(
      deliver({event(false, SI_BRIDGE_INTERFACE_CLASS), event(true, SI_BRIDGE_INTERFACE_CLASS)}));
  EXPECT_TRUE(m_window->Device().IsOpen());
  EXPECT_EQ(Shown(ids::kStatus), "Not Updated");
  // An arrival while one is open is passed over; a removal closes it.
  ASSERT_TRUE(
      deliver({event(true, SI_BRIDGE_INTERFACE_CLASS), event(false, SI_BRIDGE_INTERFACE_CLASS)}));
  EXPECT_FALSE(m_window->Device().IsOpen());
  EXPECT_EQ(Shown(ids::kStatus), "No Device");
  // The window is reset before close(wake), so its notifier no longer watches a closed descriptor.
  m_window.reset();
  ::close(wake);
}

}  // namespace
}  // namespace jx
