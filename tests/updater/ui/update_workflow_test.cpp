// The update from the window: Update to "Updated", bulk mode, the set-up after the update, and
// what is refused or reported when it cannot work.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "bootloader_constants.h"
#include "window_fixture.h"

namespace jx {

using amplifier::DeviceState;
namespace {

using jxsim::AmplifierFault;
using test::kBuiltInVersion;
using test::kOlder;
using test::PumpUntil;
using test::UpdaterWindowTest;

// Records what the window painted: the status texts in order (each once), whether the progress
// bar was painted, whether a button was visible while it was, and the device events read and
// handled at each paint of the bar.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(CJX740Dlg& window) : m_window(window) {
    m_window.FirmwarePage().Text(ids::kStatus)->installEventFilter(this);
    m_window.Progress()->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      if (watched == m_window.Progress()) {
        ++barPaints;
        buttonsShownWithBar = buttonsShownWithBar || m_window.UpdateButton()->isVisible() ||
                              m_window.CloseButton()->isVisible();
        maximum = std::max(maximum, m_window.Progress()->value());
        if (barPaints == 1 && onFirstBarPaint) {
          onFirstBarPaint();
        }
        handledAtBarPaints.insert(m_window.HandledDeviceEvents());
        pendingAtBarPaints = std::max(pendingAtBarPaints, m_window.PendingDeviceEvents());
      } else {
        const std::string text = m_window.FirmwarePage().Text(ids::kStatus)->text().toStdString();
        if (statuses.empty() || statuses.back() != text) {
          statuses.push_back(text);
        }
      }
    }
    return false;
  }
  CJX740Dlg& m_window;
  std::vector<std::string> statuses;
  int barPaints = 0;
  int maximum = 0;
  bool buttonsShownWithBar = false;
  std::function<void()> onFirstBarPaint;
  std::set<int> handledAtBarPaints;
  std::size_t pendingAtBarPaints = 0;
};

QJsonObject Json(const std::string& line) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

using test::Contains;

TEST_F(UpdaterWindowTest, UpdateEndsInUpdatedWithTheImageInFlash) {
  m_timings = jxsim::AmplifierTimings{};  // the amplifier's own erase, write and return times
  Plug("amp1");
  Open({.AudibleUpdate = true});
  ASSERT_TRUE(StatusIs("Not Updated"));
  PaintRecorder painted(*m_window);
  // Another amplifier plugged in while the pages are written: the window takes its arrival in
  // (it keeps painting meanwhile) but handles it only after programming, and never opens it.
  painted.onFirstBarPaint = [this] { Plug("amp2"); };
  ASSERT_TRUE(m_window->UpdateButton()->isEnabled());

  m_window->UpdateButton()->click();
  // The window keeps its texts until the amplifier comes back.
  EXPECT_EQ(Shown(ids::kStatus), "Not Updated");
  EXPECT_EQ(m_window->Device().State(), DeviceState::AwaitReturn);
  EXPECT_TRUE(m_window->UpdateInProgress());
  ASSERT_TRUE(StatusIs("Updated"));

  EXPECT_EQ(painted.statuses, (std::vector<std::string>{"Writing...", "Waiting...", "Updated"}));
  EXPECT_GT(painted.barPaints, 40);
  EXPECT_EQ(painted.maximum, 45);
  EXPECT_FALSE(painted.buttonsShownWithBar);
  EXPECT_EQ(painted.handledAtBarPaints.size(), 1u);
  EXPECT_GT(painted.pendingAtBarPaints, 0u);
  EXPECT_EQ(m_simulator->ConnectionsAccepted("amp2"), 0);
  EXPECT_FALSE(m_window->Progress()->isVisible());
  EXPECT_TRUE(m_window->UpdateButton()->isVisible());
  EXPECT_TRUE(m_window->CloseButton()->isVisible());
  EXPECT_FALSE(m_window->UpdateButton()->isEnabled());
  EXPECT_EQ(Shown(ids::kDetected), kBuiltInVersion);
  EXPECT_TRUE(m_window->FirmwarePage().Control(ids::kCheckMark)->isVisible());
  EXPECT_TRUE(FlashHoldsTheImage("amp1"));
  EXPECT_EQ(m_simulator->Status("amp1")->firmwareVersion, kBuiltInVersion);
  EXPECT_TRUE(m_messages.empty());
  EXPECT_EQ(m_sounds, 1);
  EXPECT_FALSE(m_window->UpdateInProgress());

  // The switch was one write of eleven bytes.
  EXPECT_TRUE(Contains(Received("amp1"), "$SUF:3:37"));
  const std::vector<std::string> history = History();
  ASSERT_EQ(history.size(), 1u);
  const QJsonObject line = Json(history[0]);
  EXPECT_EQ(line.value("link").toString(), "amp1");
  EXPECT_EQ(line.value("model").toString(), "KT260");
  EXPECT_EQ(line.value("versionBefore").toString(), kOlder);
  EXPECT_EQ(line.value("imageVersion").toString(), kBuiltInVersion);
  EXPECT_EQ(line.value("result").toString(), "updated");
  EXPECT_FALSE(line.value("time").toString().isEmpty());
}

TEST_F(UpdaterWindowTest, BulkModeUpdatesEachAmplifierPluggedInWithoutAClick) {
  Open({.BulkUpdate = true});
  Plug("amp1");
  ASSERT_TRUE(StatusIs("Updated"));
  m_simulator->Unplug("amp1");
  ASSERT_TRUE(StatusIs("No Device"));

  // The next one fails once on the way; the failure waits for nobody.
  auto options = Options("amp2");
  Plug(options);
  // Its page 20 reads back wrong for every attempt of the first programming.
  ASSERT_TRUE(m_simulator->SetFault(
      "amp2", {.kind = AmplifierFault::Kind::WrongCrc, .number = 20, .times = kPageAttempts}));
  ASSERT_TRUE(StatusIs("Updated"));
  EXPECT_TRUE(m_messages.empty());
  ASSERT_NE(m_window->Messages().ModelessBox(), nullptr);
  EXPECT_TRUE(m_window->Messages().ModelessBox()->isVisible());
  EXPECT_TRUE(m_window->Messages().ModelessText().contains("CRC Mismatch on Page 20"));
  EXPECT_TRUE(FlashHoldsTheImage("amp1"));
  EXPECT_TRUE(FlashHoldsTheImage("amp2"));
  m_simulator->Unplug("amp2");
  ASSERT_TRUE(StatusIs("No Device"));

  const std::vector<std::string> history = History();
  ASSERT_EQ(history.size(), 3u) << testing::PrintToString(history);
  EXPECT_EQ(Json(history[0]).value("result").toString(), "updated");
  EXPECT_EQ(Json(history[1]).value("result").toString(), "failed");
  EXPECT_EQ(Json(history[1]).value("step").toString(), "program");
  EXPECT_EQ(Json(history[1]).value("message").toString(), "CRC Mismatch on Page 20");
  EXPECT_EQ(Json(history[2]).value("result").toString(), "updated");
  EXPECT_EQ(Json(history[2]).value("link").toString(), "amp2");
}

// A bridge chip takes a moment to leave after its restart. Whatever makes the window look for
// the amplifier meanwhile (here another amplifier unplugged while the pages were written, whose
// removal is handled after programming), it waits for the amplifier to leave and come back
// rather than taking it for one waiting in its bootloader and programming it again as it goes.
TEST_F(UpdaterWindowTest, AnAmplifierSlowToLeaveAfterItsRestartIsNotProgrammedAgain) {
  m_timings.leave = jxsim::milliseconds(500);
  Plug("amp1");
  Plug("amp9");
  Open();
  ASSERT_TRUE(StatusIs("Not Updated"));
  ASSERT_EQ(m_window->Device().LinkName(), "amp1");
  PaintRecorder painted(*m_window);
  painted.onFirstBarPaint = [this] { m_simulator->Unplug("amp9"); };
  m_window->UpdateButton()->click();
  ASSERT_TRUE(StatusIs("Updated"));
  EXPECT_TRUE(m_messages.empty()) << testing::PrintToString(m_messages);
  EXPECT_TRUE(FlashHoldsTheImage("amp1"));
  const std::vector<std::string> history = History();
  ASSERT_EQ(history.size(), 1u) << testing::PrintToString(history);
  EXPECT_EQ(Json(history[0]).value("result").toString(), "updated");
}

// Another program keeps the update history locked until it is told the test is over, or for
// half a minute at most: a window that waited for the lock without end still goes on then, and
// the test fails instead of hanging.
class HistoryKeptLocked {
 public:
  explicit HistoryKeptLocked(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    m_fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    m_held = m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    m_thread = std::thread([this] {
      std::unique_lock lock(m_mutex);
      m_over.wait_for(lock, std::chrono::seconds{30}, [this] { return m_done; });
      close(m_fd);
    });
  }
  ~HistoryKeptLocked() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_over.notify_one();
    m_thread.join();
  }
  bool Held() const { return m_held; }

 private:
  int m_fd = -1;
  bool m_held = false;
  std::mutex m_mutex;
  std::condition_variable m_over;
  bool m_done = false;
  std::thread m_thread;
};

// A history another program keeps locked costs each attempt its line and the window at most the
// history's turn wait; the window says so once on the error output and goes on updating.
TEST_F(UpdaterWindowTest, AHistoryKeptLockedIsToldOnceAndHoldsNothingUp) {
  const std::filesystem::path file = m_state.Path() / "JX740_Updater" / "history.jsonl";
  HistoryKeptLocked locked(file);
  ASSERT_TRUE(locked.Held());
  testing::internal::CaptureStderr();
  Open({.BulkUpdate = true});
  Plug("amp1");
  const bool first = StatusIs("Updated");
  m_simulator->Unplug("amp1");
  const bool gone = StatusIs("No Device");
  Plug("amp2");
  const bool second =
      StatusIs("Updated") && PumpUntil([&] { return m_window->Following().empty(); });
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first && gone && second);

  EXPECT_TRUE(FlashHoldsTheImage("amp1"));
  EXPECT_TRUE(FlashHoldsTheImage("amp2"));
  EXPECT_TRUE(History().empty());
  EXPECT_TRUE(m_messages.empty());
  std::vector<std::string> told;
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("update history") != std::string::npos) {
      told.push_back(line);
    }
  }
  ASSERT_EQ(told.size(), 1u) << errors;
  EXPECT_NE(told[0].find("JX740 Updater: the update history was not written: Another program "
                         "kept the history file " +
                         file.string() + " locked for 2 s"),
            std::string::npos)
      << told[0];
}

TEST_F(UpdaterWindowTest, BulkModeLeavesAnUpToDateAmplifierAlone) {
  for (const bool reUpdate : {false, true}) {
    SCOPED_TRACE(reUpdate);
    const std::string name = reUpdate ? "amp2" : "amp1";
    Plug(name, kBuiltInVersion);
    Open({.ReUpdate = reUpdate, .BulkUpdate = true});
    ASSERT_TRUE(StatusIs("Updated"));
    EXPECT_EQ(m_window->UpdateButton()->isEnabled(), reUpdate);
    // Another refresh does not start it either.
    m_window->RefreshStatus(false, false);
    EXPECT_EQ(m_window->Device().State(), DeviceState::AppMode);
    EXPECT_FALSE(Contains(Received(name), "$SUF"));
    CloseWindow();
    m_simulator->Unplug(name);
  }
  EXPECT_TRUE(History().empty());
}

// The legacy set-up goes to a KT210 whose firmware is older than 2013.10.19.1335, after its
// update; then the operator's command file; and to no other.
TEST_F(UpdaterWindowTest, TheSetUpAfterAnUpdate) {
  const std::filesystem::path commands = m_state.Path() / "commands.txt";
  std::ofstream(commands) << "$SEE:1\r\n$SVI:2:05\r\n";
  struct Case {
    const char* model;
    const char* version;
    bool legacy;
  } cases[] = {
      {"KT210", "2013.10.18.1335", true},
      {"KT210", "2013.10.19.1335", false},
      {"KT210", "2014.01.01.0000", false},
      {"KT235", "2013.10.18.1335", false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.version);
    const std::string name = "amp" + std::to_string(++round);
    auto options = Options(name, c.version);
    options.model = c.model;
    Plug(options);
    Open({.BulkUpdate = true, .CommandFile = commands.string()});
    ASSERT_TRUE(StatusIs("Updated"));
    const std::vector<std::string> received = Received(name);
    const auto at = [&](const std::string& line) {
      return std::find_if(received.begin(), received.end(),
                          [&](const std::string& r) { return r.find(line) != std::string::npos; }) -
             received.begin();
    };
    const auto end = static_cast<std::ptrdiff_t>(received.size());
    EXPECT_EQ(at("$SPF:1:2") < end, c.legacy);
    EXPECT_EQ(at("$SDF:3:37") < end, c.legacy);
    ASSERT_LT(at("$SVI:2:05"), end);
    if (c.legacy) {
      EXPECT_LT(at("$SPF:1:2"), at("$SDI:4:KT210"));
      EXPECT_LT(at("$SDI:4:KT210"), at("$SDF:3:37"));
      EXPECT_LT(at("$SDF:3:37"), at("$SEE:1"));
    }
    EXPECT_EQ(Shown(ids::kModelLine).toStdString(), std::string("Model ") + c.model + ", Rev C");
    CloseWindow();
    m_simulator->Unplug(name);
  }
}

TEST_F(UpdaterWindowTest, NothingIsWrittenThatCannotWork) {
  // An unreadable firmware file: the version still shows, Update is not offered, bulk mode
  // does not start.
  Plug("amp1");
  Open({.BulkUpdate = true, .FirmwareFile = (m_state.Path() / "missing.hex").string()});
  ASSERT_TRUE(StatusIs("Not Updated"));
  EXPECT_FALSE(m_window->UpdateButton()->isEnabled());
  m_window->OnUpdateButton();
  EXPECT_EQ(m_window->Device().State(), DeviceState::AppMode);
  EXPECT_FALSE(Contains(Received("amp1"), "$SUF"));
  CloseWindow();
  m_simulator->Unplug("amp1");

  // An image larger than the controller's flash: refused before the flash keys, and the
  // amplifier goes back to its own firmware; bulk mode does not send it away again.
  auto small = Options("amp2");
  small.deviceCode = 0x81;  // 16 KB
  Plug(small);
  Open({.BulkUpdate = true});
  ASSERT_TRUE(PumpUntil([&] { return !m_messages.empty() || m_window->Messages().ModelessBox(); }));
  const std::optional<std::vector<uint8_t>> before = m_simulator->Flash("amp2");
  ASSERT_TRUE(StatusIs("Not Updated"));
  ASSERT_NE(m_window->Messages().ModelessBox(), nullptr);
  EXPECT_TRUE(
      m_window->Messages().ModelessText().contains("page 32 lies beyond its 16 KB of flash"));
  EXPECT_EQ(m_window->Device().LinkName(), "amp2");
  EXPECT_EQ(m_simulator->Status("amp2")->firmwareVersion, kOlder);
  EXPECT_EQ(m_simulator->Flash("amp2"), before);
  const std::vector<std::string> received = Received("amp2");
  EXPECT_EQ(
      std::count_if(received.begin(), received.end(),
                    [](const std::string& line) { return line.find("$SUF") != std::string::npos; }),
      1);
  EXPECT_FALSE(Contains(received, "06 A5 F1"));
  const std::vector<std::string> history = History();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(Json(history.back()).value("result").toString(), "refused");
}

// The amplifier is looked for again shortly after the switch: one still there in its
// application is reported at once, without any further event, and Update works again.
TEST_F(UpdaterWindowTest, AnIgnoredSwitchIsReportedAtOnceAndUpdateWorksAgain) {
  m_switchLook = std::chrono::milliseconds(50);
  m_switchBound = std::chrono::milliseconds(500);
  Plug("amp1", kBuiltInVersion);
  ASSERT_TRUE(m_simulator->SetFault("amp1", {AmplifierFault::Kind::IgnoreBootloaderSwitch}));
  const std::filesystem::path commands = m_state.Path() / "commands.txt";
  std::ofstream(commands) << "$SEE:1\r\n";
  Open({.ReUpdate = true, .AudibleUpdate = true, .CommandFile = commands.string()});
  ASSERT_TRUE(StatusIs("Updated"));
  const int sounds = m_sounds;
  m_window->UpdateButton()->click();
  EXPECT_EQ(m_window->Following(), "amp1");
  ASSERT_TRUE(PumpUntil([&] { return !m_messages.empty(); }));
  EXPECT_EQ(m_messages, std::vector<std::string>{"JX740 Updater: The amplifier did not switch "
                                                 "to its bootloader and was not updated."});
  EXPECT_EQ(m_window->Device().State(), DeviceState::AppMode);
  EXPECT_EQ(m_window->Following(), "");
  EXPECT_EQ(Shown(ids::kStatus), "Updated");
  EXPECT_FALSE(Contains(Received("amp1"), "$SEE"));
  EXPECT_TRUE(m_window->UpdateButton()->isEnabled());
  EXPECT_EQ(m_sounds, sounds + 1);  // an up-to-date refresh, as any other
  EXPECT_FALSE(m_window->UpdateInProgress());
  ASSERT_EQ(History().size(), 1u);
  EXPECT_EQ(Json(History()[0]).value("result").toString(), "switch ignored");
  EXPECT_EQ(m_historyAtMessage, std::vector<std::size_t>{1});

  // The amplifier takes the next switch: Update works as ever.
  ASSERT_TRUE(m_simulator->SetFault("amp1", {AmplifierFault::Kind::Clear}));
  m_window->UpdateButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return History().size() == 2u; }));
  EXPECT_EQ(Json(History()[1]).value("result").toString(), "updated");
  EXPECT_TRUE(StatusIs("Updated"));
  EXPECT_EQ(m_messages.size(), 1u);
}

TEST_F(UpdaterWindowTest, AFailedProgrammingGivesTheButtonsBackAndIsFinishedOnReturn) {
  Plug("amp1");
  Open();
  ASSERT_TRUE(StatusIs("Not Updated"));
  ASSERT_TRUE(m_simulator->SetFault(
      "amp1", {.kind = AmplifierFault::Kind::WrongCrc, .number = 11, .times = kPageAttempts}));
  m_window->UpdateButton()->click();
  ASSERT_TRUE(StatusIs("Updated"));
  EXPECT_EQ(m_messages, std::vector<std::string>{"JX740: CRC Mismatch on Page 11"});
  // The failed attempt was recorded before its message box waited for a click.
  EXPECT_EQ(m_historyAtMessage, std::vector<std::size_t>{1});
  EXPECT_FALSE(m_window->Progress()->isVisible());
  EXPECT_TRUE(m_window->UpdateButton()->isVisible());
  EXPECT_TRUE(m_window->CloseButton()->isVisible());
  EXPECT_TRUE(FlashHoldsTheImage("amp1"));
}

// An amplifier waiting in its bootloader is programmed by the refresh that a settings change
// makes, which never presses Update by itself.
TEST_F(UpdaterWindowTest, ASettingsChangeProgramsAnAmplifierWaitingInItsBootloader) {
  auto options = Options("amp1");
  options.startInBootloader = true;
  Plug(options);
  Open({.FirmwareFile = (m_state.Path() / "missing.hex").string()});
  ASSERT_TRUE(StatusIs("Writing..."));
  EXPECT_TRUE(m_window->UpdateInProgress());
  m_window->Settings().FirmwareFile.clear();
  m_window->Settings().BulkUpdate = true;
  m_window->RefreshStatus(true, true);
  ASSERT_TRUE(StatusIs("Updated"));
  EXPECT_TRUE(FlashHoldsTheImage("amp1"));
}

TEST_F(UpdaterWindowTest, TheSuccessSound) {
  struct Case {
    const char* version;
    bool audible;
    bool quiet;
    int plays;
  } cases[] = {
      {kBuiltInVersion, true, false, 1},
      {kBuiltInVersion, true, true, 0},
      {kBuiltInVersion, false, false, 0},
      {kOlder, true, false, 0},
  };
  Plug("amp1", kBuiltInVersion);
  Plug("amp2", kOlder);
  Open();
  ASSERT_TRUE(StatusIs("Updated"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.audible ? " audible" : "") +
                 (c.quiet ? " quiet" : ""));
    if (c.version == std::string(kOlder)) {
      m_simulator->Unplug("amp1");  // the other one is found
      ASSERT_TRUE(StatusIs("Not Updated"));
    }
    m_window->Settings().AudibleUpdate = c.audible;
    m_sounds = 0;
    m_window->RefreshStatus(c.quiet, true);
    EXPECT_EQ(m_sounds, c.plays);
  }
}

TEST_F(UpdaterWindowTest, ClosingDuringAnUpdateAsksFirst) {
  m_timings.reenumerate = jxsim::milliseconds(2000);
  Plug("amp1");
  Open();
  ASSERT_TRUE(StatusIs("Not Updated"));
  EXPECT_TRUE(m_window->CloseButton()->isVisible());
  m_window->UpdateButton()->click();
  ASSERT_TRUE(m_window->UpdateInProgress());

  m_answer = QMessageBox::No;
  m_window->CloseButton()->click();
  m_window->reject();  // Escape, or the title bar's close button
  EXPECT_TRUE(m_window->isVisible());
  ASSERT_EQ(m_messages.size(), 2u);
  EXPECT_NE(m_messages[0].find("Close anyway?"), std::string::npos);

  m_answer = QMessageBox::Yes;
  m_window->CloseButton()->click();
  EXPECT_FALSE(m_window->isVisible());
}

}  // namespace
}  // namespace jx
