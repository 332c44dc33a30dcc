// Real USB hot-plug through a fake udev: which events are ours, named as the USB listing names
// the device, and merged with the device bus's own events in one queue.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <set>

#include "bus_fixture.h"
#include "device_monitor.h"
#include "udev_monitor.h"

namespace jxtest {
namespace {

using jxbridge::UdevApi;
using jxbridge::UdevMonitor;

// Events written by the test, announced through a pipe as udev's socket would.
class FakeUdev : public UdevApi {
 public:
  struct Shared {
    std::mutex mutex;
    std::deque<Event> events;
    int pipe[2] = {-1, -1};
  };

  FakeUdev(std::shared_ptr<Shared> shared, bool available)
      : m_shared(std::move(shared)), m_available(available) {}

  bool Start() override { return m_available; }
  int Descriptor() const override { return m_available ? m_shared->pipe[0] : -1; }
  std::optional<Event> Receive() override {
    std::lock_guard lock(m_shared->mutex);
    char byte = 0;
    if (m_shared->events.empty() || ::read(m_shared->pipe[0], &byte, 1) != 1) {
      return std::nullopt;
    }
    Event event = std::move(m_shared->events.front());
    m_shared->events.pop_front();
    return event;
  }

 private:
  std::shared_ptr<Shared> m_shared;
  bool m_available = true;
};

UdevApi::Event UsbEvent(const std::string& action, const std::string& sysname,
                        std::map<std::string, std::string> properties = {}) {
  return {action, "/devices/pci0000:00/0000:00:14.0/usb1/" + sysname, sysname,
          std::move(properties)};
}

class UdevFeed {
 public:
  UdevFeed() : m_shared(std::make_shared<FakeUdev::Shared>()) {
    EXPECT_EQ(::pipe2(m_shared->pipe, O_NONBLOCK | O_CLOEXEC), 0);
  }
  ~UdevFeed() {
    ::close(m_shared->pipe[0]);
    ::close(m_shared->pipe[1]);
  }
  std::unique_ptr<UdevApi> Api(bool available = true) {
    return std::make_unique<FakeUdev>(m_shared, available);
  }
  void Push(UdevApi::Event event) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->events.push_back(std::move(event));
    EXPECT_EQ(::write(m_shared->pipe[1], "e", 1), 1);
  }

 private:
  std::shared_ptr<FakeUdev::Shared> m_shared;
};

TEST(UdevMonitorTest, TellsOurDevicesByTheirIdsInAnyCase) {
  UdevFeed feed;
  UdevMonitor monitor(feed.Api());
  ASSERT_TRUE(monitor.Start());
  struct Case {
    UdevApi::Event event;
    std::vector<UdevMonitor::Change> expected;
  } cases[] = {
      {UsbEvent("add", "1-2.3", {{"ID_VENDOR_ID", "10c4"}, {"ID_MODEL_ID", "ea61"}}),
       {{true, true, "usb-1-2.3"}}},
      {UsbEvent("add", "1-4", {{"ID_VENDOR_ID", "10C4"}, {"ID_MODEL_ID", "88Ab"}}),
       {{true, true, "usb-1-4"}}},
      {UsbEvent("add", "2-1", {{"PRODUCT", "10c4/88ab/100"}}), {{true, true, "usb-2-1"}}},
      {UsbEvent("add", "1-6", {{"PRODUCT", "10c4/1234/100"}}), {{true, false, "usb-1-6"}}},
      {UsbEvent("add", "1-7", {{"ID_VENDOR_ID", "046d"}, {"ID_MODEL_ID", "ea61"}}),
       {{true, false, "usb-1-7"}}},
      {UsbEvent("add", "1-8", {{"PRODUCT", "not/ids"}}), {{true, false, "usb-1-8"}}},
      {UsbEvent("bind", "1-2.3", {{"PRODUCT", "10c4/ea61/100"}}), {}},
      // A removal's properties may lack the ids: the device's arrival told.
      {UsbEvent("remove", "1-2.3"), {{false, true, "usb-1-2.3"}}},
      {UsbEvent("remove", "1-6"), {{false, false, "usb-1-6"}}},
      // Arrived before the monitor started: the removal's own properties tell.
      {UsbEvent("remove", "3-1", {{"PRODUCT", "10c4/ea61/100"}}), {{false, true, "usb-3-1"}}},
      {UsbEvent("remove", "3-2"), {{false, false, "usb-3-2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.action + " " + c.event.sysname);
    feed.Push(c.event);
    EXPECT_EQ(monitor.Take(), c.expected);
  }
  EXPECT_TRUE(monitor.Take().empty());
}

class UsbHotPlugTest : public BusTest {
 protected:
  // Reads the monitor's events until `count` came; "+name class" arrived, "-name class" left.
  static std::vector<std::string> EventsOf(jxbridge::DeviceMonitor& monitor, size_t count) {
    std::vector<std::string> events;
    EXPECT_TRUE(WaitUntil([&] {
      pollfd entry{monitor.Descriptor(), POLLIN, 0};
      if (::poll(&entry, 1, 50) == 1) {
        SI_DEVICE_EVENT batch[4];
        const int n = monitor.Read(batch, 4);
        for (int i = 0; i < n; ++i) {
          const bool ours = std::string(batch[i].interfaceClass) == SI_BRIDGE_INTERFACE_CLASS;
          EXPECT_TRUE(ours ||
                      std::string(batch[i].interfaceClass) == SI_USB_DEVICE_INTERFACE_CLASS);
          events.push_back((batch[i].arrived != 0 ? "+" : "-") + std::string(batch[i].name) +
                           (ours ? " bridge" : " usb"));
        }
      }
      return events.size() >= count;
    })) << ::testing::PrintToString(events);
    std::sort(events.begin(), events.end());  // the two sources keep no order between them
    return events;
  }
};

TEST_F(UsbHotPlugTest, UsbAndBusEventsShareOneQueue) {
  UdevFeed feed;
  jxbridge::DeviceMonitor monitor(feed.Api());
  ASSERT_TRUE(monitor.Start());
  feed.Push(UsbEvent("add", "1-2", {{"PRODUCT", "10c4/ea61/100"}}));
  AttachEcho("amp");
  feed.Push(UsbEvent("add", "1-3", {{"PRODUCT", "46d/c52b/1200"}}));
  EXPECT_EQ(EventsOf(monitor, 3),
            (std::vector<std::string>{"+amp bridge", "+usb-1-2 bridge", "+usb-1-3 usb"}));

  feed.Push(UsbEvent("remove", "1-2"));
  m_server->Detach("amp");
  EXPECT_EQ(EventsOf(monitor, 2), (std::vector<std::string>{"-amp bridge", "-usb-1-2 bridge"}));
}

// udev may tell of an amplifier a moment before libusb lists it; a program that lists at once
// on the arrival must find it, so the arrival waits for the listing.
TEST_F(UsbHotPlugTest, ABridgeArrivalWaitsUntilTheListingHasIt) {
  UdevFeed feed;
  std::mutex mutex;
  std::set<std::string> listed;
  auto lists = [&](const std::string& name) {
    std::lock_guard lock(mutex);
    return listed.count(name) > 0;
  };
  jxbridge::DeviceMonitor monitor(feed.Api(), lists);
  ASSERT_TRUE(monitor.Start());
  auto list = [&](const std::string& name) {
    std::lock_guard lock(mutex);
    listed.insert(name);
  };

  feed.Push(UsbEvent("add", "1-2", {{"PRODUCT", "10c4/ea61/100"}}));
  feed.Push(UsbEvent("add", "1-3", {{"PRODUCT", "46d/c52b/1200"}}));  // not ours: at once
  EXPECT_EQ(EventsOf(monitor, 1), (std::vector<std::string>{"+usb-1-3 usb"}));
  SI_DEVICE_EVENT none[1];
  EXPECT_EQ(monitor.Read(none, 1), 0);
  list("usb-1-2");
  EXPECT_EQ(EventsOf(monitor, 1), (std::vector<std::string>{"+usb-1-2 bridge"}));

  // Gone before it was ever listed: neither its arrival nor its removal is told.
  feed.Push(UsbEvent("add", "1-5", {{"PRODUCT", "10c4/88ab/100"}}));
  feed.Push(UsbEvent("remove", "1-5"));
  feed.Push(UsbEvent("remove", "1-2"));
  EXPECT_EQ(EventsOf(monitor, 1), (std::vector<std::string>{"-usb-1-2 bridge"}));

  // Never listed (it cannot be read, say): told after the hold all the same.
  feed.Push(UsbEvent("add", "1-7", {{"PRODUCT", "10c4/88ab/100"}}));
  EXPECT_EQ(EventsOf(monitor, 1), (std::vector<std::string>{"+usb-1-7 bridge"}));
  EXPECT_EQ(monitor.Read(none, 1), 0);
}

TEST_F(UsbHotPlugTest, WithoutUdevTheBusIsStillFollowed) {
  UdevFeed feed;
  jxbridge::DeviceMonitor monitor(feed.Api(false));
  ASSERT_TRUE(monitor.Start());
  AttachEcho("amp");
  EXPECT_EQ(EventsOf(monitor, 1), (std::vector<std::string>{"+amp bridge"}));
}

}  // namespace
}  // namespace jxtest
