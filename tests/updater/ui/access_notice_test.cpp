// The notice for amplifiers attached that this user may not open: told once a run from the
// window's discovery, through the window's messages (a box, or bulk mode's list), and never
// taken for the failure of an update.
#include <gtest/gtest.h>

#include <algorithm>

#include "access_notice.h"
#include "window_fixture.h"

namespace jx {
namespace {

using test::g_deniedDevices;
using test::kBuiltInVersion;
using test::PumpUntil;
using test::UpdaterWindowTest;

class AccessNoticeTest : public UpdaterWindowTest {
 protected:
  long Notices() const {
    const std::string notice = "JX740 Updater: " + jxui::AccessNoticeText(g_deniedDevices.load());
    return std::count(m_messages.begin(), m_messages.end(), notice);
  }
};

TEST_F(AccessNoticeTest, ToldOnceWhateverDiscoveriesFindTheRefusedAmplifiersAgain) {
  g_deniedDevices.store(1);
  Plug("amp1");
  Open();
  ASSERT_TRUE(PumpUntil([&] { return Notices() == 1; }));
  // The amplifier this user may open is used as ever.
  ASSERT_TRUE(StatusIs("Not Updated"));
  EXPECT_EQ(m_window->Messages().LastText(), "");

  // Unplugged and plugged in again: two more discoveries, each finding the refused one again.
  m_simulator->Unplug("amp1");
  ASSERT_TRUE(StatusIs("No Device"));
  PlugBack("amp1");
  ASSERT_TRUE(StatusIs("Not Updated"));
  EXPECT_EQ(Notices(), 1);
  EXPECT_EQ(m_messages.size(), 1u);
}

TEST_F(AccessNoticeTest, NotToldUntilADiscoveryFindsARefusedAmplifier) {
  Open();
  ASSERT_TRUE(StatusIs("No Device"));
  EXPECT_TRUE(m_messages.empty());

  g_deniedDevices.store(2);
  Plug("amp1");
  ASSERT_TRUE(StatusIs("Not Updated"));
  EXPECT_EQ(Notices(), 1);
}

TEST_F(AccessNoticeTest, BulkModeListsItWithoutWaitingForAClick) {
  g_deniedDevices.store(1);
  Plug("amp1", kBuiltInVersion);
  Open({.BulkUpdate = true});
  ASSERT_TRUE(StatusIs("Updated"));
  EXPECT_TRUE(m_messages.empty());
  ASSERT_NE(m_window->Messages().ModelessBox(), nullptr);
  EXPECT_TRUE(m_window->Messages().ModelessText().contains(
      QStringLiteral("An amplifier is attached that this user may not open.")));
}

}  // namespace
}  // namespace jx
