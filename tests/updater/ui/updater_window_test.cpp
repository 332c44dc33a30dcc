// The updater window against virtual amplifiers: the first placement, activation, arrivals,
// removals and re-enumeration, and the restart request at the end.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "file_bytes.h"
#include "text_colour.h"

#include "window_fixture.h"

namespace jx {

using amplifier::DeviceState;
namespace {

using test::kBuiltInVersion;
using test::kOlder;
using test::PumpUntil;
using test::UpdaterWindowTest;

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
  // The window is wider than its template: the buttons and the progress bar are centred in it.
  const int width = m_window->width();
  const QRect update = m_window->UpdateButton()->geometry();
  const QRect close = m_window->CloseButton()->geometry();
  const QRect bar = m_window->Progress()->geometry();
  EXPECT_LT(update.right(), close.left());
  EXPECT_LE(std::abs(update.left() - (width - 1 - close.right())), 1);
  EXPECT_LE(std::abs(bar.left() - (width - 1 - bar.right())), 1);
  EXPECT_GT(bar.width(), close.right() - update.left());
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
      // Without a readable image nothing is offered.
      {kOlder,
       {.Modeless = true, .FirmwareFile = "/nonexistent/custom.hex"},
       "Not Updated",
       false,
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
    EXPECT_EQ(Shown(ids::kAvailable), c.settings.FirmwareFile.empty() ? kBuiltInVersion : "");
    EXPECT_EQ(Shown(ids::kModelLine), "Model KT260, Rev C");
    EXPECT_FALSE(Shown(ids::kDateLine).isEmpty());
    EXPECT_EQ(m_window->UpdateButton()->isEnabled(), c.updateEnabled);
    EXPECT_EQ(m_window->FirmwarePage().Control(ids::kCheckMark)->isVisibleTo(m_window.get()),
              c.checkMark);
    EXPECT_EQ(m_window->FirmwarePage().Text(ids::kStatus)->palette().color(QPalette::WindowText) ==
                  CJX740PropPageUpdate::UpToDateColour(m_window->FirmwarePage().palette()),
              c.checkMark);
    EXPECT_EQ(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), !c.settings.Modeless);
    CloseWindow();
    m_simulator->Unplug(name);
  }
}

// "Updated" and a file's problem stay readable on a light and on a dark desktop, also when the
// desktop switches while the window is open.
TEST_F(UpdaterWindowTest, UpdatedAndTheFileProblemAreReadableOnLightAndDarkPalettes) {
  Plug("amp1", kBuiltInVersion);
  Open();
  ASSERT_TRUE(StatusIs("Updated")) << Shown(ids::kStatus).toStdString();
  const CJX740PropPageUpdate& page = m_window->FirmwarePage();
  struct Case {
    const char* name;
    QColor window;
  } cases[] = {{"light", QColor(239, 239, 239)},
               {"dark", QColor(53, 53, 53)},
               {"a lighter dark", QColor(62, 62, 62)},
               {"black", Qt::black},
               {"white", Qt::white}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_window->setPalette(QPalette(c.window));
    ASSERT_EQ(page.palette().color(QPalette::Window), c.window);
    for (const int id : {ids::kStatus, ids::kFileProblem}) {
      const QColor text = page.Text(id)->palette().color(QPalette::WindowText);
      EXPECT_GE(jxui::ContrastRatio(text, c.window), 4.5) << id << " " << text.name().toStdString();
    }
    EXPECT_EQ(page.Text(ids::kStatus)->palette().color(QPalette::WindowText),
              CJX740PropPageUpdate::UpToDateColour(page.palette()));
  }
}

// A firmware file that cannot be used says why on the firmware page, with the reader's line,
// and is never offered: not by Update, and not by bulk mode, which would otherwise send the
// amplifier away for an image it cannot write or confirm.
TEST_F(UpdaterWindowTest, AFileThatCannotBeUsedSaysWhyAndNothingIsSentAway) {
  const std::string hex = jxtest::ReadFile(BuiltInFirmware());
  std::size_t line12 = 0;
  for (int line = 1; line < 12; ++line) {
    line12 = hex.find("\r\n", line12) + 2;
  }
  std::string badChecksum = hex;
  char& digit = badChecksum[hex.find("\r\n", line12) - 1];
  digit = digit == '0' ? '1' : '0';
  const auto write = [&](const std::string& name, const std::string& bytes) {
    jxtest::WriteFile(m_state.Path() / name, bytes);
    return (m_state.Path() / name).string();
  };
  struct Case {
    std::string file;
    std::string problem;
    const char* available;
  } cases[] = {
      {write("checksum.hex", badChecksum), "checksum.hex line 12: record checksum does not match",
       kBuiltInVersion},
      {write("cut.hex", hex.substr(0, line12 + 20)),
       "cut.hex line 12: record is cut short: the file ends inside it", ""},
      {write("untagged.hex", hex.substr(0, hex.find(":00000001FF") + 13)),
       "untagged.hex: no FW_VERSION tag, so an update could not be confirmed", ""},
      {(m_state.Path() / "missing.hex").string(), "missing.hex: no such file", ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    const std::string name = "amp" + std::to_string(++round);
    Plug(name, kOlder);
    Open({.BulkUpdate = true, .Modeless = true, .FirmwareFile = c.file});
    ASSERT_TRUE(StatusIs("Not Updated")) << Shown(ids::kStatus).toStdString();
    EXPECT_EQ(Shown(ids::kFileProblem).toStdString(), c.problem);
    EXPECT_TRUE(m_window->FirmwarePage().Control(ids::kFileProblem)->isVisibleTo(m_window.get()));
    EXPECT_EQ(Shown(ids::kAvailable), c.available);  // the tags' version is shown all the same
    EXPECT_FALSE(m_window->UpdateButton()->isEnabled());
    m_window->OnUpdateButton();
    EXPECT_EQ(m_window->Device().State(), DeviceState::AppMode);
    const std::vector<std::string> received = Received(name);
    EXPECT_FALSE(std::any_of(received.begin(), received.end(),
                             [](const std::string& line) { return line.starts_with("$SUF"); }));
    CloseWindow();
    m_simulator->Unplug(name);
  }
  // A file that can be used shows no such line.
  Open();
  EXPECT_EQ(Shown(ids::kFileProblem), "");
  EXPECT_FALSE(m_window->FirmwarePage().Control(ids::kFileProblem)->isVisibleTo(m_window.get()));
}

TEST_F(UpdaterWindowTest, FollowsAmplifiersPluggedInAndOut) {
  Open();
  ASSERT_TRUE(StatusIs("No Device"));
  Plug("amp1");
  ASSERT_TRUE(StatusIs("Not Updated"));

  // A second one is not opened while the first is; its removal closes the first, which is
  // found again at once.
  const int handled = m_window->HandledDeviceEvents();
  Plug("amp2", kBuiltInVersion);
  ASSERT_TRUE(PumpUntil([&] { return m_window->HandledDeviceEvents() > handled; }));
  EXPECT_EQ(Shown(ids::kDetected), kOlder);
  const int accepted = m_simulator->ConnectionsAccepted("amp1");
  m_simulator->Unplug("amp2");
  ASSERT_TRUE(PumpUntil([&] { return m_simulator->ConnectionsAccepted("amp1") > accepted; }));
  EXPECT_EQ(Shown(ids::kStatus), "Not Updated");
  EXPECT_TRUE(m_window->Device().IsOpen());
  EXPECT_EQ(m_window->Device().LinkName(), "amp1");

  m_simulator->Unplug("amp1");
  ASSERT_TRUE(StatusIs("No Device"));
  EXPECT_EQ(Shown(ids::kDetected), "");
  EXPECT_EQ(Shown(ids::kModelLine), "");
}

TEST_F(UpdaterWindowTest, AReEnumerationIsARemovalThenAnArrival) {
  Plug("amp1");
  // Without a readable image the amplifier is only identified in its bootloader.
  Open({.FirmwareFile = "/nonexistent/custom.hex"});
  ASSERT_TRUE(StatusIs("Not Updated"));
  // The amplifier switches to its bootloader: it leaves and comes back under its name.
  uint32_t written = 0;
  const std::string toBootloader = "$SUF:3:37\r\n";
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
  watch.open = [&](std::function<void()>) { return wake; };
  watch.read = [&](SI_DEVICE_EVENT* events, int maxEvents) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
    int taken = 0;
    for (; taken < maxEvents && !pending.empty(); ++taken) {
      events[taken] = pending.front();
      pending.pop_front();
    }
    return taken;
  };
  m_window = std::make_unique<CJX740Dlg>(m_device, watch, BuiltInFirmware(), StoreFactory());
  m_window->show();
  ASSERT_TRUE(StatusIs("Not Updated"));

  const auto deliver = [&](std::initializer_list<SI_DEVICE_EVENT> events) {
    const int before = m_window->HandledDeviceEvents();
    pending.insert(pending.end(), events);
    const uint64_t one = 1;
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
  // An arrival while one is open is passed over; a removal closes it, and the amplifier that
  // is still attached is opened again.
  const int accepted = m_simulator->ConnectionsAccepted("amp1");
  ASSERT_TRUE(
      deliver({event(true, SI_BRIDGE_INTERFACE_CLASS), event(false, SI_BRIDGE_INTERFACE_CLASS)}));
  EXPECT_TRUE(m_window->Device().IsOpen());
  EXPECT_EQ(m_simulator->ConnectionsAccepted("amp1"), accepted + 1);
  EXPECT_EQ(Shown(ids::kStatus), "Not Updated");
  m_window.reset();
  ::close(wake);
}

}  // namespace
}  // namespace jx
