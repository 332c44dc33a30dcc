// Discovery of an amplifier that another program holds open: tried again for a while (a
// console's probe holds a newly attached amplifier for a moment), then named as held.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "amplifier_bus.h"
#include "device_access.h"
#include "device_holder.h"
#include "linked_bridge_api.h"
#include "wait_until.h"

namespace jx {

using amplifier::DeviceAccess;
using amplifier::DeviceState;

using namespace jx::amplifier;
namespace {

using test::AmplifierBusTest;

// SI_Open calls that the bridge refused because another program holds the device.
std::atomic<int> g_heldRefusals{0};

SI_STATUS CountingOpen(uint32_t deviceIndex, SI_HANDLE* handle) {
  const SI_STATUS status = SI_Open(deviceIndex, handle);
  if (status == SI_DEVICE_IO_FAILED) {
    ++g_heldRefusals;
  }
  return status;
}

BridgeApi CountingBridgeApi() {
  BridgeApi api = LinkedBridgeApi();
  api.Open = &CountingOpen;
  return api;
}

class HeldAmplifierTest : public AmplifierBusTest {
 protected:
  HeldAmplifierTest() { g_heldRefusals = 0; }
  DeviceAccess m_access{CountingBridgeApi()};
};

TEST_F(HeldAmplifierTest, IsTriedAgainThenNamedAndOpenedOnceItsHolderLetsGo) {
  Plug(Options());
  jxtest::DeviceHolder holder("amp1");
  ASSERT_EQ(holder.OpenStatus(), SI_SUCCESS);

  m_access.DiscoverDevice();
  EXPECT_FALSE(m_access.IsOpen());
  EXPECT_EQ(m_access.BusyLink(), "amp1");
  EXPECT_GT(g_heldRefusals.load(), 1) << "not tried again";
  EXPECT_EQ(m_simulator->ConnectionsAccepted("amp1"), 1) << "only the holder's connection";

  // Found held by the previous discovery as well: tried once, not waited for again.
  const int before = g_heldRefusals.load();
  m_access.DiscoverDevice();
  EXPECT_EQ(g_heldRefusals.load(), before + 1);
  EXPECT_EQ(m_access.BusyLink(), "amp1");

  holder.Release();
  m_access.DiscoverDevice();
  ASSERT_TRUE(m_access.IsOpen());
  EXPECT_EQ(m_access.BusyLink(), "");
  EXPECT_EQ(m_access.State(), DeviceState::AppMode);
  EXPECT_EQ(m_access.Identity().modelName, "KT260");
}

TEST_F(HeldAmplifierTest, ADiscoveryUnderWayOpensItWhenTheHolderEnds) {
  Plug(Options());
  jxtest::DeviceHolder holder("amp1");
  ASSERT_EQ(holder.OpenStatus(), SI_SUCCESS);

  std::thread discovery([this] { m_access.DiscoverDevice(); });
  const bool refused = jxtest::WaitUntil([] { return g_heldRefusals.load() >= 1; });
  // Killed rather than told: the hold then ends the moment the holder does.
  holder.Kill();
  discovery.join();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(m_access.IsOpen());
  EXPECT_EQ(m_access.BusyLink(), "");
  EXPECT_EQ(m_access.Identity().modelName, "KT260");
}

TEST_F(HeldAmplifierTest, WhileAReturnIsAwaitedOnlyTheAwaitedAmplifierIsWaitedFor) {
  Plug(Options("amp0"));
  Plug(Options("amp1"));
  jxtest::DeviceHolder holder("amp0");
  ASSERT_EQ(holder.OpenStatus(), SI_SUCCESS);
  m_access.DiscoverDevice();
  ASSERT_EQ(m_access.LinkName(), "amp1");  // the held one is passed over
  EXPECT_EQ(m_access.BusyLink(), "");
  m_access.AwaitReturnOfOpenDevice(false);
  m_access.CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
  ASSERT_TRUE(m_simulator->Unplug("amp1"));

  g_heldRefusals = 0;
  m_access.DiscoverDevice();
  EXPECT_FALSE(m_access.IsOpen());
  EXPECT_EQ(m_access.BusyLink(), "");
  EXPECT_EQ(g_heldRefusals.load(), 1) << "another amplifier than the awaited one was waited for";

  // The awaited one comes back held: that one is waited for and named.
  ASSERT_TRUE(m_simulator->Plug(Options("amp1")));
  WaitForMode("amp1", jxsim::AmplifierMode::Application);
  jxtest::DeviceHolder holdsTheReturn("amp1");
  ASSERT_EQ(holdsTheReturn.OpenStatus(), SI_SUCCESS);
  m_access.DiscoverDevice();
  EXPECT_FALSE(m_access.IsOpen());
  EXPECT_EQ(m_access.BusyLink(), "amp1");
}

}  // namespace
}  // namespace jx
