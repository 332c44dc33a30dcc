// One process at a time, as on USB: a bus device that another process holds open cannot be
// opened here, the handles of one process share a device, and the hold ends with the holding
// process, however it ends, or when the device re-attaches.
#include <algorithm>
#include <filesystem>

#include "bus_fixture.h"
#include "device_holder.h"

namespace jxtest {
namespace {

class DeviceClaimTest : public BusTest {
 protected:
  // SI_Open's status for the device of link name `link`, from a fresh listing; an opened
  // handle is closed at tear-down.
  SI_STATUS TryOpen(const std::string& link) {
    const int index = IndexOf(link);
    EXPECT_GE(index, 0) << link << " is not listed";
    SI_HANDLE handle = nullptr;
    const SI_STATUS status = SI_Open(static_cast<uint32_t>(index), &handle);
    if (handle != nullptr) {
      m_open.push_back(handle);
    }
    EXPECT_EQ(handle != nullptr, status == SI_SUCCESS);
    return status;
  }

  void Close(SI_HANDLE handle) {
    ASSERT_EQ(SI_Close(handle), SI_SUCCESS);
    m_open.erase(std::find(m_open.begin(), m_open.end(), handle));
  }

  std::vector<std::string> BusFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_bus)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DeviceClaimTest, ADeviceAnotherProcessHoldsIsRefusedWithoutBeingConnected) {
  AttachEcho("amp");
  AttachEcho("other");
  DeviceHolder holder("amp");
  ASSERT_EQ(holder.OpenStatus(), SI_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return m_server->ConnectionsAccepted("amp") == 1; }));

  EXPECT_EQ(TryOpen("amp"), SI_DEVICE_IO_FAILED);
  EXPECT_EQ(TryOpen("other"), SI_SUCCESS);
  // The device never saw this process, and the hold left nothing on the bus.
  EXPECT_TRUE(WaitUntil([&] { return m_server->ConnectionsAccepted("other") == 1; }));
  EXPECT_EQ(m_server->ConnectionsAccepted("amp"), 1);
  EXPECT_EQ(BusFiles(),
            (std::vector<std::string>{"amp.json", "amp.sock", "other.json", "other.sock"}));
}

TEST_F(DeviceClaimTest, HandlesOfOneProcessShareTheDeviceUntilTheLastIsClosed) {
  AttachEcho("amp");
  SI_HANDLE first = OpenDevice("amp");
  SI_HANDLE second = OpenDevice("amp");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  DeviceHolder whileBoth("amp");
  EXPECT_EQ(whileBoth.OpenStatus(), SI_DEVICE_IO_FAILED);
  Close(first);
  DeviceHolder whileOne("amp");
  EXPECT_EQ(whileOne.OpenStatus(), SI_DEVICE_IO_FAILED);
  uint32_t written = 0;
  ASSERT_EQ(SI_Write(second, "still", 5, &written, nullptr), SI_SUCCESS);
  EXPECT_EQ(ReadBytes(second, 5), "still");
  Close(second);
  DeviceHolder afterBoth("amp");
  EXPECT_EQ(afterBoth.OpenStatus(), SI_SUCCESS);
}

TEST_F(DeviceClaimTest, TheHoldEndsWithTheHoldingProcess) {
  struct Case {
    const char* how;
    void (DeviceHolder::*end)();
  };
  for (const Case& c : {Case{"closes and ends", &DeviceHolder::Release},
                        Case{"is killed without closing", &DeviceHolder::Kill}}) {
    SCOPED_TRACE(c.how);
    const std::string name = std::string("amp-") + (c.end == &DeviceHolder::Kill ? "k" : "r");
    AttachEcho(name);
    DeviceHolder holder(name);
    ASSERT_EQ(holder.OpenStatus(), SI_SUCCESS);
    EXPECT_EQ(TryOpen(name), SI_DEVICE_IO_FAILED);
    (holder.*c.end)();
    EXPECT_EQ(TryOpen(name), SI_SUCCESS);
  }
}

TEST_F(DeviceClaimTest, ADeviceThatReattachesIsFreeAgain) {
  // As a USB device that re-enumerates: the hold was on the device that left.
  AttachEcho("amp", "$CUF:0:37");
  DeviceHolder holder("amp");
  ASSERT_EQ(holder.OpenStatus(), SI_SUCCESS);
  m_server->Detach("amp");
  AttachEcho("amp", "$CUF:3:37");

  EXPECT_EQ(TryOpen("amp"), SI_SUCCESS);
  DeviceHolder second("amp");
  EXPECT_EQ(second.OpenStatus(), SI_DEVICE_IO_FAILED);
}

}  // namespace
}  // namespace jxtest
