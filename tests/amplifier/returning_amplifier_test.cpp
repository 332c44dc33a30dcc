// The connected amplifier leaving and coming back under its link name before a scan lists it
// again (a power blip, a re-enumeration), on each transport: the scan must not keep the old
// handle, which reaches nothing, while it keeps a connection that still reaches its amplifier.
#include <gtest/gtest.h>

#include "link.h"
#include "linked_bridge_api.h"
#include "recording_listener.h"
#include "transport_fixture.h"

namespace linktest {

using namespace jx::amplifier;

namespace {

using jx::CommandCode;
using jx::amplifier::Link;
using jx::amplifier::Text;

class ReturningAmplifierTest : public ::testing::TestWithParam<TransportKind> {
 protected:
  ReturningAmplifierTest() { m_listener.Watch(&m_link); }

  std::unique_ptr<TransportFixture> m_transport = GetParam().make();
  RecordingListener m_listener;
  Link m_link{LinkedBridgeApi(), &m_listener};
};

TEST_P(ReturningAmplifierTest, AScanKeepsALiveConnectionAndDropsADeadOne) {
  m_transport->Attach("amp1");
  m_transport->Attach("amp2");
  m_link.ScanPorts();
  ASSERT_EQ(m_link.PortCount(), 2);
  const std::string link2(Text(m_link.Port(1)->linkName));
  ASSERT_TRUE(m_link.OpenPort(1));
  ASSERT_TRUE(m_link.SendCommand(CommandCode::SVI, '1', "07"));
  EXPECT_EQ(m_transport->InputLevel("amp2", 1), 7);

  // Nothing happened to it: the scan goes on with the open link.
  m_link.ScanPorts();
  EXPECT_EQ(m_link.ConnectedPort(), 1);
  EXPECT_EQ(m_link.ReturnedPort(), -1);
  ASSERT_TRUE(m_link.SendCommand(CommandCode::SVI, '1', "08"));
  EXPECT_EQ(m_transport->InputLevel("amp2", 1), 8);

  // Gone and back within one scan: the same link name, but the handle reaches nothing.
  m_transport->Replug("amp2");
  const int refreshes = m_listener.RefreshRequests();
  m_link.ScanPorts();
  ASSERT_EQ(m_link.PortCount(), 2);
  EXPECT_EQ(Text(m_link.Port(1)->linkName), link2);
  EXPECT_EQ(m_link.ConnectedPort(), -1);
  EXPECT_FALSE(m_link.IsOpen());
  EXPECT_EQ(m_link.ReturnedPort(), 1);
  EXPECT_EQ(m_listener.RefreshRequests(), refreshes + 1);
  EXPECT_FALSE(m_link.SendCommand(CommandCode::SVI, '1', "09"));

  // Connected afresh, the amplifier hears the console again.
  ASSERT_TRUE(m_link.OpenPort(m_link.ReturnedPort()));
  ASSERT_TRUE(m_link.SendCommand(CommandCode::SVI, '1', "09"));
  EXPECT_EQ(m_transport->InputLevel("amp2", 1), 9);
  EXPECT_EQ(m_transport->InputLevel("amp1", 1), 10);

  // The next scan finds nothing returned.
  m_link.ScanPorts();
  EXPECT_EQ(m_link.ConnectedPort(), 1);
  EXPECT_EQ(m_link.ReturnedPort(), -1);
}

INSTANTIATE_TEST_SUITE_P(Transports, ReturningAmplifierTest, ::testing::ValuesIn(Transports()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace linktest
