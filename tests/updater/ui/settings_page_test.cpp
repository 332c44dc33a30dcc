// The Settings page of the updater window: each change stored at once, what the store keeps
// and refuses, and what the options change in the next update.
#include <gtest/gtest.h>

#include <fstream>

#include "service_pages_fixture.h"

namespace jx {

using amplifier::DeviceState;
namespace {

using test::Contains;
using test::kBuiltInVersion;
using test::kOlder;
using test::ServicePagesTest;
namespace sid = ids::settings;

// Each change on the Settings page writes all six values and refreshes quietly, never
// starting an update; only the audible box, which a click or the space bar focuses, is heard.
TEST_F(ServicePagesTest, EachChangeOnTheSettingsPageStoresAllSixAndRefreshes) {
  // Deleting the store's folder makes the window open with no stored settings, so the first case
  // starts from the defaults.
  std::filesystem::remove_all(StoreFile().parent_path());
  OpenAsStored();
  ShowServicePages();
  // Switches to the third tab, where the settings boxes clicked below live.
  m_window->Sheet().setCurrentIndex(2);
  // No store yet: the page shows the defaults.
  for (const int id : {sid::kModeless, sid::kReUpdate, sid::kAudible, sid::kBulk, sid::kFirmwareBox,
                       sid::kCommandBox}) {
    EXPECT_FALSE(Box(id)->isChecked()) << id;
  }
  EXPECT_EQ(Label(sid::kFirmwareName), "(Defaults)");
  EXPECT_EQ(Label(sid::kCommandName), "(Defaults)");
  EXPECT_FALSE(SettingsPage().Control(sid::kFirmwareBrowse)->isVisibleTo(m_window.get()));
  EXPECT_FALSE(SettingsPage().Control(sid::kCommandBrowse)->isVisibleTo(m_window.get()));
  // The shared-access box stays disabled here and after every case below.
  EXPECT_FALSE(Box(sid::kSharedAccess)->isEnabled());
  // Opening the page found out whether the store can be written without making its folder:
  // run as root, that folder would otherwise outlive the package.
  EXPECT_FALSE(std::filesystem::exists(StoreFile().parent_path()));

  // Only the file name is shown on the page, so these paths should show as "image.hex",
  // "other.hex" and "RV120.txt".
  const std::string image = "/srv/firmware/images/image.hex";
  const std::string other = "/srv/firmware/v2/other.hex";
  const std::string script = "/srv/scripts/RV120.txt";
  // The cases run in order and build on one another: `stored` is the full expected settings after
  // that change, not just the field it touches.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<QString> choices;  // answers of the file dialog it opens
    UpdaterSettings stored;
    // Whether the refresh after this change is quiet; only the cases that toggle the audible box
    // expect a non-quiet refresh.
    bool quiet;
  };
  // Returns a deferred action, so the whole case table can be built before any click happens.
  const auto click = [this](int id) { return [this, id] { Click(id); }; };
  // The box is focused first so the key press reaches it; this checks that the space bar toggles a
  // box just as a click does.
  const auto space = [this](int id) {
    return [this, id] {
      Box(id)->setFocus();
      QTest::keyClick(Box(id), Qt::Key_Space);
    };
  };
  // For example, "ReUpdate on" still expects Modeless true, because the first case set it and
  // nothing cleared it.
  const std::vector<Case> cases = {
      {"Modeless on", click(sid::kModeless), {}, {.Modeless = true}, true},
      {"ReUpdate on", click(sid::kReUpdate), {}, {.ReUpdate = true, .Modeless = true}, true},
      {"audible on: heard",
       click(sid::kAudible),
       {},
       {.ReUpdate = true, .AudibleUpdate = true, .Modeless = true},
       false},
      {"bulk on with the space bar",
       space(sid::kBulk),
       {},
       {.ReUpdate = true, .AudibleUpdate = true, .BulkUpdate = true, .Modeless = true},
       true},
      {"custom firmware ticked and chosen",
       click(sid::kFirmwareBox),
       {QString::fromStdString(image)},
       {.ReUpdate = true,
        .AudibleUpdate = true,
        .BulkUpdate = true,
        .Modeless = true,
        .FirmwareFile = image},
       true},
      {"firmware browse cancelled: kept",
       click(sid::kFirmwareBrowse),
       {""},
       {.ReUpdate = true,
        .AudibleUpdate = true,
        .BulkUpdate = true,
        .Modeless = true,
        .FirmwareFile = image},
       true},
      {"firmware browse confirmed: replaced",
       click(sid::kFirmwareBrowse),
       {QString::fromStdString(other)},
       {.ReUpdate = true,
        .AudibleUpdate = true,
        .BulkUpdate = true,
        .Modeless = true,
        .FirmwareFile = other},
       true},
      {"initialization file ticked, browse cancelled: unticked again",
       click(sid::kCommandBox),
       {""},
       {.ReUpdate = true,
        .AudibleUpdate = true,
        .BulkUpdate = true,
        .Modeless = true,
        .FirmwareFile = other},
       true},
      {"initialization file ticked and chosen",
       click(sid::kCommandBox),
       {QString::fromStdString(script)},
       {.ReUpdate = true,
        .AudibleUpdate = true,
        .BulkUpdate = true,
        .Modeless = true,
        .FirmwareFile = other,
        .CommandFile = script},
       true},
      {"custom firmware unticked: forgotten",
       click(sid::kFirmwareBox),
       {},
       {.ReUpdate = true,
        .AudibleUpdate = true,
        .BulkUpdate = true,
        .Modeless = true,
        .CommandFile = script},
       true},
      {"audible off with the space bar",
       space(sid::kAudible),
       {},
       {.ReUpdate = true, .BulkUpdate = true, .Modeless = true, .CommandFile = script},
       false},
      {"all off",
       [&] {
         // Audible and custom firmware are already off by now, so clicking these four leaves the
         // default-constructed settings that `{}` below expects.
         for (const int id : {sid::kReUpdate, sid::kBulk, sid::kModeless, sid::kCommandBox}) {
           Click(id);
         }
       },
       {},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Queued answers for the file dialogs; each dialog the change opens takes the next one, and an
    // empty string acts as a cancel.
    m_choices.assign(c.choices.begin(), c.choices.end());
    // Cleared so the dialog checks further down see only the requests made by this change.
    m_fileRequests.clear();
    // Taken before the change so the test can show that the change itself caused at least one
    // refresh.
    const int refreshes = m_window->RefreshCount();
    c.change();
    // Every queued answer was used, so the change opened as many dialogs as the case gave answers
    // for.
    EXPECT_TRUE(m_choices.empty());
    // The window's settings in memory and the store read back must both match. Each change is
    // written at once, not when the window closes.
    EXPECT_EQ(m_window->Settings(), c.stored);
    EXPECT_EQ(Stored(), c.stored);
    // Reads the raw store text to prove all six keys are written every time, even false or empty
    // ones, as in the "all off" case.
    const std::string text = jxtest::ReadFile(StoreFile());
    for (const char* name : {"ReUpdate=", "AudibleUpdate=", "BulkUpdate=", "Modeless=",
                             "FirmwareFile=", "CommandFile="}) {
      // The leading newline means each key must start a line, not just appear inside another key
      // or value.
      EXPECT_NE(text.find(std::string("\n") + name), std::string::npos) << name;
    }
    EXPECT_GT(m_window->RefreshCount(), refreshes);
    EXPECT_EQ(m_window->LastRefresh().quiet, c.quiet);
    // Settings changes never start an update, whichever option changed.
    EXPECT_TRUE(m_window->LastRefresh().noAutoStart);
    // The boxes, the names and the "..." buttons follow the paths.
    EXPECT_EQ(Box(sid::kFirmwareBox)->isChecked(), !c.stored.FirmwareFile.empty());
    EXPECT_EQ(Box(sid::kCommandBox)->isChecked(), !c.stored.CommandFile.empty());
    EXPECT_EQ(SettingsPage().Control(sid::kFirmwareBrowse)->isVisibleTo(m_window.get()),
              !c.stored.FirmwareFile.empty());
    EXPECT_EQ(SettingsPage().Control(sid::kCommandBrowse)->isVisibleTo(m_window.get()),
              !c.stored.CommandFile.empty());
    // For example, FirmwareFile "/srv/firmware/v2/other.hex" must show as "other.hex"; an empty
    // path shows "(Defaults)".
    EXPECT_EQ(Label(sid::kFirmwareName).toStdString(),
              c.stored.FirmwareFile.empty()
                  ? "(Defaults)"
                  : std::filesystem::path(c.stored.FirmwareFile).filename().string());
    EXPECT_EQ(Label(sid::kCommandName).toStdString(),
              c.stored.CommandFile.empty()
                  ? "(Defaults)"
                  : std::filesystem::path(c.stored.CommandFile).filename().string());
    for (const jxui::FileDialogRequest& request : m_fileRequests) {
      EXPECT_EQ(request.mode, jxui::FileDialogRequest::Mode::Open);
      EXPECT_TRUE(request.proposedName.isEmpty());
      // The filter tells the firmware dialog from the initialization-file dialog, and the default
      // suffix must match the one chosen.
      const bool firmware = request.filter == "Hex Files (*.hex)";
      EXPECT_TRUE(firmware || request.filter == "Text Files (*.txt)")
          << request.filter.toStdString();
      EXPECT_EQ(request.defaultSuffix, firmware ? "hex" : "txt");
    }
    EXPECT_FALSE(Box(sid::kSharedAccess)->isEnabled());
    // No message boxes were raised by any of these changes.
    EXPECT_TRUE(m_messages.empty());
  }
  // The pages stay until the key sequence hides them, whatever the options.
  EXPECT_TRUE(m_window->Sheet().ServicePagesShown());
}

// Hiding and showing the service pages again must reload the boxes and names from the window's
// settings.
TEST_F(ServicePagesTest, ThePageShowsTheOptionsAgainWhenItComesBack) {
  Open({.BulkUpdate = true, .CommandFile = "/srv/scripts/init.txt"});
  m_window->Sheet().ToggleServicePages();
  m_window->Sheet().ToggleServicePages();
  EXPECT_TRUE(Box(sid::kBulk)->isChecked());
  // ReUpdate was not set when the window opened, so it must come back unticked.
  EXPECT_FALSE(Box(sid::kReUpdate)->isChecked());
  EXPECT_TRUE(Box(sid::kCommandBox)->isChecked());
  EXPECT_EQ(Label(sid::kCommandName), "init.txt");
  EXPECT_EQ(Label(sid::kFirmwareName), "(Defaults)");
}

TEST_F(ServicePagesTest, APathLongerThanTheStoreKeepsIsRefusedWhenChosen) {
  Open({.Modeless = true});
  // "/" plus 382 characters makes a 383-byte path, which is kept; tooLong is 384 bytes and is
  // refused.
  const QString longest = "/" + QString(382, 'a');
  const QString tooLong = "/" + QString(383, 'a');
  m_choices = {tooLong};
  // Ticking the box opens the dialog, which answers with the too-long path.
  Click(sid::kFirmwareBox);
  ASSERT_EQ(m_messages.size(), 1u);
  // The refusal message must state "384 bytes".
  EXPECT_NE(m_messages[0].find("384 bytes"), std::string::npos) << m_messages[0];
  // The refused path is kept neither in memory nor in the store, and the box is unticked again.
  EXPECT_EQ(m_window->Settings().FirmwareFile, "");
  EXPECT_FALSE(Box(sid::kFirmwareBox)->isChecked());
  EXPECT_EQ(Stored().FirmwareFile, "");

  m_choices = {longest};
  Click(sid::kFirmwareBox);
  // Still one message: the 383-byte path is accepted without a word.
  EXPECT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(Stored().FirmwareFile, longest.toStdString());
  // Refused again over a path that was kept: the kept one stays.
  m_choices = {tooLong};
  // Browsing over a kept path with a too-long one must leave the kept path and the ticked box
  // alone.
  Click(sid::kFirmwareBrowse);
  EXPECT_EQ(m_messages.size(), 2u);
  EXPECT_EQ(Stored().FirmwareFile, longest.toStdString());
  EXPECT_TRUE(Box(sid::kFirmwareBox)->isChecked());
}

TEST_F(ServicePagesTest, AStoreThatCannotBeWrittenIsSaidAndTheChangesHoldForTheRun) {
  // Writable: nothing is said.
  Open({.Modeless = true});
  EXPECT_FALSE(SettingsPage().StoreNotice()->isVisibleTo(m_window.get()));
  CloseWindow();

  // A plain file where the store's folder should be, so the store file inside it can never be
  // created.
  const std::filesystem::path blocker = m_state.Path() / "not-a-folder";
  jxtest::WriteFile(blocker, "");
  m_openStore = [file = QString::fromStdString((blocker / "JX740_Updater.ini").string())] {
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
  };
  OpenAsStored();
  ShowServicePages();
  m_window->Sheet().setCurrentIndex(2);
  EXPECT_TRUE(SettingsPage().StoreNotice()->isVisible());
  EXPECT_FALSE(SettingsPage().StoreNotice()->text().isEmpty());
  // The change still takes effect in memory for this run, and the notice stays shown.
  Click(sid::kReUpdate);
  EXPECT_TRUE(m_window->Settings().ReUpdate);
  EXPECT_TRUE(SettingsPage().StoreNotice()->isVisible());
  // Saving must not replace the blocking file with a folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
}

TEST_F(ServicePagesTest, TickingTheAudibleBoxWhileUpToDatePlaysTheSoundOnce) {
  Plug("amp1", kBuiltInVersion);
  Open({.Modeless = true});
  // The amplifier already runs the built-in version, so nothing is pending when the box is ticked.
  ASSERT_TRUE(StatusIs("Updated"));
  m_window->Sheet().setCurrentIndex(2);
  // Counted from zero here, so any sound played while opening the window is ignored.
  m_sounds = 0;
  Click(sid::kAudible);
  EXPECT_EQ(m_sounds, 1);
  // Other changes refresh quietly, with the audible option on.
  Click(sid::kReUpdate);
  Click(sid::kReUpdate);
  EXPECT_EQ(m_sounds, 1);
  // Unticking the audible box plays nothing.
  Click(sid::kAudible);
  EXPECT_EQ(m_sounds, 1);
}

TEST_F(ServicePagesTest, ACustomFirmwareFileChosenOnThePageIsTheOneProgrammedNext) {
  const std::string custom = "2026.01.05.1000";
  // An image file whose version tag is `custom`, unlike the built-in one shown before it is
  // chosen.
  const std::filesystem::path image = WriteImage(custom);
  Plug("amp1", kOlder);
  Open({.Modeless = true});
  ASSERT_TRUE(StatusIs("Not Updated"));
  ASSERT_EQ(Shown(ids::kAvailable), kBuiltInVersion);
  m_window->Sheet().setCurrentIndex(2);
  m_choices = {QString::fromStdString(image.string())};
  Click(sid::kFirmwareBox);
  // Choosing the file at once changes the version shown as available, taken from the file's tag.
  EXPECT_EQ(Shown(ids::kAvailable).toStdString(), custom);
  // Choosing it did not start anything.
  EXPECT_EQ(m_window->Device().State(), DeviceState::AppMode);
  m_window->UpdateButton()->click();
  ASSERT_TRUE(StatusIs("Updated")) << Shown(ids::kStatus).toStdString();
  EXPECT_EQ(m_simulator->Status("amp1")->firmwareVersion, custom);
  EXPECT_EQ(m_window->Sheet().currentIndex(), 0);  // Update shows the firmware page

  // It is stored, so the next run uses it too.
  CloseWindow();
  // Reopened from the store, the custom image is the available one, and the amplifier that now
  // runs it reads as up to date.
  OpenAsStored();
  EXPECT_EQ(Shown(ids::kAvailable).toStdString(), custom);
  EXPECT_TRUE(StatusIs("Updated"));
}

TEST_F(ServicePagesTest, ACustomInitializationFileChosenOnThePageRunsAfterTheUpdate) {
  const std::filesystem::path commands = m_state.Path() / "init.txt";
  // Two commands with CRLF endings; the second should appear in the traffic only after the update.
  std::ofstream(commands) << "$SEE:1\r\n$SVI:2:05\r\n";
  Plug("amp1", kOlder);
  Open({.Modeless = true});
  ASSERT_TRUE(StatusIs("Not Updated"));
  m_window->Sheet().setCurrentIndex(2);
  m_choices = {QString::fromStdString(commands.string())};
  Click(sid::kCommandBox);
  EXPECT_EQ(Label(sid::kCommandName), "init.txt");
  // Choosing the file sends none of its commands yet.
  EXPECT_FALSE(Contains(Received("amp1"), "$SVI:2:05"));
  m_window->UpdateButton()->click();
  ASSERT_TRUE(StatusIs("Updated"));
  EXPECT_TRUE(Contains(Received("amp1"), "$SVI:2:05"));
  // The command reached the simulated amplifier: its input level at index 1 is now 5.
  EXPECT_EQ(m_simulator->Status("amp1")->current.inputLevel[1], 5);
}

}  // namespace
}  // namespace jx
