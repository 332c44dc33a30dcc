// The device monitor: each arrival and removal reported once, tagged with the bridge's class,
// including for a bus directory that appears after the monitor started.
#include <poll.h>
#include <sys/stat.h>

#include "bus_fixture.h"

namespace jxtest {
namespace {

using Events = std::vector<std::string>;  // "+name" arrived, "-name" removed

class MonitorTest : public BusTest {
 protected:
  void TearDown() override {
    if (m_monitor != nullptr) {
      SI_CloseMonitor(m_monitor);
    }
    BusTest::TearDown();
  }

  void OpenMonitor() {
    m_monitor = SI_OpenMonitor();
    ASSERT_NE(m_monitor, nullptr);
  }

  // Takes the events reported so far. A fresh sentinel device is attached and detached, and
  // events come in order, so anything reported twice before it is in the result.
  Events EventsUntilSentinel() {
    const std::string sentinel = "zz-sentinel-" + std::to_string(m_sentinels++);
    Events events;
    auto collectUntil = [&](const std::string& last) {
      return WaitUntil([&] {
        pollfd entry{SI_MonitorDescriptor(m_monitor), POLLIN, 0};
        if (::poll(&entry, 1, 0) != 1) {
          return false;
        }
        SI_DEVICE_EVENT batch[4];
        const int count = SI_ReadMonitorEvents(m_monitor, batch, 4);
        for (int i = 0; i < count; ++i) {
          EXPECT_STREQ(batch[i].interfaceClass, SI_BRIDGE_INTERFACE_CLASS);
          events.push_back((batch[i].arrived != 0 ? "+" : "-") + std::string(batch[i].name));
        }
        return !events.empty() && events.back() == last;
      });
    };
    AttachScripted(sentinel);
    EXPECT_TRUE(collectUntil("+" + sentinel))
        << "the sentinel's arrival was not reported; reported: "
        << ::testing::PrintToString(events);
    m_server->Detach(sentinel);
    EXPECT_TRUE(collectUntil("-" + sentinel)) << "the sentinel's removal was not reported";
    std::erase_if(events, [&](const std::string& e) { return e.substr(1) == sentinel; });
    return events;
  }

  SI_MONITOR* m_monitor = nullptr;
  int m_sentinels = 0;
};

TEST_F(MonitorTest, ReportsEachArrivalAndRemovalOnce) {
  AttachEcho("before");
  OpenMonitor();
  EXPECT_EQ(EventsUntilSentinel(), Events{});  // what was there before is not an arrival

  AttachEcho("amp");
  m_server->Detach("before");
  Events events = EventsUntilSentinel();
  std::sort(events.begin(), events.end());  // two devices: no order between them is promised
  EXPECT_EQ(events, (Events{"+amp", "-before"}));

  // Re-enumeration under the same name: one removal, one arrival.
  m_server->Detach("amp");
  AttachEcho("amp", "$BLF:0:37");
  EXPECT_EQ(EventsUntilSentinel(), (Events{"-amp", "+amp"}));

  SI_DEVICE_EVENT event;
  EXPECT_EQ(SI_ReadMonitorEvents(m_monitor, &event, 1), 0);
  pollfd entry{SI_MonitorDescriptor(m_monitor), POLLIN, 0};
  EXPECT_EQ(::poll(&entry, 1, 0), 0);  // nothing waiting: not readable
}

TEST_F(MonitorTest, FollowsABusDirectoryMadeAfterItStarted) {
  // The bus two levels below a directory that exists.
  const auto later = m_root / "later" / "bus";
  ::setenv("JX740_BUS_DIR", later.c_str(), 1);
  OpenMonitor();

  m_server = std::make_unique<jxsim::BusServer>(later);
  AttachEcho("amp");
  EXPECT_EQ(EventsUntilSentinel(), (Events{"+amp"}));

  // Removed and made again; then moved away and made again.
  m_server.reset();
  std::filesystem::remove_all(later);
  m_server = std::make_unique<jxsim::BusServer>(later);
  AttachEcho("amp");
  EXPECT_EQ(EventsUntilSentinel(), (Events{"-amp", "+amp"}));

  m_server.reset();
  std::filesystem::rename(later, m_root / "moved");
  m_server = std::make_unique<jxsim::BusServer>(later);
  AttachEcho("amp");
  EXPECT_EQ(EventsUntilSentinel(), (Events{"-amp", "+amp"}));
}

}  // namespace
}  // namespace jxtest
