// An amplifier pulled out at any moment of an update is finished when it is plugged back in:
// with no click in bulk mode, and with at most Update in normal mode.
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "window_fixture.h"

namespace jx {

using amplifier::DeviceState;
namespace {

using jxsim::AmplifierFault;
using jxsim::AmplifierMode;
using test::PumpUntil;
using test::UpdaterWindowTest;

enum class Leave { AfterSwitch, ByFault, AfterRestart };

struct Row {
  const char* name;
  Leave leave;
  AmplifierFault fault;
  const char* message;   // shown on the way; empty: none
  bool oldFirmwareBack;  // it comes back running its old firmware: Update is pressed again
};

// Bootloader requests of the built-in image on a 32 KB controller: 1 information, 2 keys,
// 3 and 4 the signature page's selection and erase, four for each of the 45 pages (5 to 184),
// 185 the signature, 186 the information read back, 187 the keys cleared.
const Row kRows[] = {
    {"after the switch", Leave::AfterSwitch, {}, "", true},
    {"at the information request",
     Leave::ByFault,
     {AmplifierFault::Kind::LeaveAtRequest, 1},
     "Error reading device bootloader version",
     true},
    {"at the key setting",
     Leave::ByFault,
     {AmplifierFault::Kind::LeaveAtRequest, 2},
     "Error setting Flash key codes",
     true},
    {"at the first page",
     Leave::ByFault,
     {AmplifierFault::Kind::LeaveAtPage, 10},
     "Error Writing Page 10",
     false},
    {"at a middle page",
     Leave::ByFault,
     {AmplifierFault::Kind::LeaveAtPage, 31},
     "Error Writing Page 31",
     false},
    {"at the last page",
     Leave::ByFault,
     {AmplifierFault::Kind::LeaveAtPage, 54},
     "Error Writing Page 54",
     false},
    {"before the signature",
     Leave::ByFault,
     {AmplifierFault::Kind::LeaveAtRequest, 185},
     "Error writing Validation Signature",
     false},
    {"before the restart",
     Leave::ByFault,
     {AmplifierFault::Kind::LeaveAtRequest, 187},
     "Error clearing Flash key codes",
     false},
    {"after the restart, before it returns", Leave::AfterRestart, {}, "", false},
};

class RecoveryTest : public UpdaterWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RecoveryTest, EveryRowEndsUpdated) {
  const bool bulk = GetParam();
  int round = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string name = "amp" + std::to_string(++round);
    m_messages.clear();
    m_timings = jxsim::AmplifierTimings::Zero();
    if (row.leave != Leave::ByFault) {
      m_timings.reenumerate = jxsim::milliseconds(1500);  // time to pull it out while away
    }
    Plug(Options(name));
    if (row.leave == Leave::ByFault) {
      ASSERT_TRUE(m_simulator->SetFault(name, row.fault));
    }
    Open({.BulkUpdate = bulk});
    if (!bulk) {
      ASSERT_TRUE(StatusIs("Not Updated"));
      m_window->UpdateButton()->click();
    }
    ASSERT_TRUE(PumpUntil([&] { return !m_window->Device().IsOpen(); }));

    switch (row.leave) {
      case Leave::AfterSwitch:
        m_simulator->Unplug(name);
        break;
      case Leave::ByFault:
        // The window runs the update while the test waits for the amplifier to leave. It is
        // away for a moment at the switch as well: the departure awaited is its second.
        ASSERT_TRUE(PumpUntil([&] {
          const std::vector<std::string> log = Log();
          return std::count(log.begin(), log.end(), name + ": detached") >= 2 &&
                 m_simulator->Status(name)->mode == AmplifierMode::Away &&
                 Shown(ids::kStatus) == "Waiting...";
        })) << Shown(ids::kStatus).toStdString();
        break;
      case Leave::AfterRestart:
        ASSERT_TRUE(StatusIs("Waiting..."));
        m_simulator->Unplug(name);
        break;
    }
    // Nothing more happens while it is out.
    EXPECT_FALSE(m_window->Device().IsOpen());

    PlugBack(name);
    ASSERT_TRUE(PumpUntil([&] {
      return m_window->Device().IsOpen() && m_window->Device().State() == DeviceState::AppMode &&
             (bulk || row.oldFirmwareBack || Shown(ids::kStatus) == "Updated");
    })) << Shown(ids::kStatus).toStdString();
    if (!bulk && row.oldFirmwareBack) {
      EXPECT_EQ(Shown(ids::kStatus), "Not Updated");
      m_window->UpdateButton()->click();
    }
    ASSERT_TRUE(StatusIs("Updated"));
    EXPECT_TRUE(FlashHoldsTheImage(name));

    const std::string expected = *row.message == '\0' ? "" : row.message;
    if (bulk) {
      EXPECT_TRUE(m_messages.empty());
      const QDialog* box = m_window->Messages().ModelessBox();
      EXPECT_EQ(box != nullptr, !expected.empty());
      if (box != nullptr) {
        const QString shown = m_window->Messages().ModelessText();
        EXPECT_TRUE(shown.contains(QString::fromStdString(expected))) << shown.toStdString();
      }
    } else {
      EXPECT_EQ(m_messages, expected.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{"JX740: " + expected});
    }
    const std::vector<std::string> history = History();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(history.back()))
                  .object()
                  .value("result")
                  .toString(),
              "updated");
    CloseWindow();
    m_simulator->Unplug(name);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RecoveryTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Bulk" : "Normal";
                         });

}  // namespace
}  // namespace jx
