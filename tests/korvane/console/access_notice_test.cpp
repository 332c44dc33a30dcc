// The notice for amplifiers attached that this user may not open: shown once a run, after a
// scan and never inside it, however many scans find them again.
#include <cstdint>

#include "access_notice.h"
#include "console_fixture.h"
#include "message_box.h"

namespace consoletest {
namespace {

class AccessNoticeTest : public ConsoleTest {
 protected:
  AccessNoticeTest() {
    // The bridge lists only the device bus here, so the refused amplifiers are counted by the
    // test.
    m_link.SetDeniedCounter([this] { return m_denied; });
    m_previous = jxui::SetMessageHandler([this](QWidget*, const jxui::MessageRequest& request) {
      // The scan has ended when the notice shows: the port list is whole again.
      m_portsAtNotice.push_back(m_link.PortCount());
      m_messages.push_back(request);
      return QMessageBox::Ok;
    });
  }
  ~AccessNoticeTest() override { jxui::SetMessageHandler(m_previous); }

  void Rescan() {
    const std::uint64_t scans = m_link.ScanCount();
    Choose(OpenConnectMenu(), m_console->Devices().Rescan());
    ASSERT_TRUE(PumpUntil([&] { return m_link.ScanCount() > scans; }));
    PumpAWhile();
  }

  uint32_t m_denied = 0;
  std::vector<jxui::MessageRequest> m_messages;
  std::vector<int> m_portsAtNotice;
  jxui::MessageHandler m_previous;
};

TEST_F(AccessNoticeTest, ShownOnceWhateverScansFindTheRefusedAmplifiersAgain) {
  m_denied = 2;
  Plug();
  StartConsole();
  ASSERT_TRUE(PumpUntil([&] { return !m_messages.empty(); }));
  EXPECT_EQ(m_messages[0].title, "Korvane");
  EXPECT_EQ(m_messages[0].text.toStdString(), jxui::AccessNoticeText(2));
  EXPECT_EQ(m_messages[0].icon, QMessageBox::Information);
  EXPECT_EQ(m_portsAtNotice, std::vector<int>{1});

  // Rescan Ports, and an amplifier plugged in (a scan through the device monitor).
  Rescan();
  const std::uint64_t scans = m_link.ScanCount();
  Plug("amp2", "RV120");
  ASSERT_TRUE(PumpUntil([&] { return m_link.ScanCount() > scans && m_link.PortCount() == 2; }));
  PumpAWhile();

  EXPECT_EQ(m_messages.size(), 1u);
  // The amplifier this user may open is used as ever.
  EXPECT_EQ(Status(), "KT260 Device Connected");
}

TEST_F(AccessNoticeTest, NotShownUntilAScanFindsARefusedAmplifier) {
  Plug();
  StartConsole();
  Rescan();
  EXPECT_TRUE(m_messages.empty());

  // One attached later, without the rule: the next scan tells.
  m_denied = 1;
  Rescan();
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_EQ(m_messages[0].text.toStdString(), jxui::AccessNoticeText(1));
}

}  // namespace
}  // namespace consoletest
