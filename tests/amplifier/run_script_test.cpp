#include <gtest/gtest.h>

#include <string>

#include "amplifier_bus.h"
#include "device_access.h"

namespace jx {

using amplifier::DeviceAccess;
namespace {

using jxsim::AmplifierFault;
using test::AmplifierBusTest;

class RunScriptTest : public AmplifierBusTest {
 protected:
  void SetUp() override {
    Plug(Options());
    m_device->DiscoverDevice();
    ASSERT_TRUE(m_device->IsOpen());
  }
  int Transfers() { return m_simulator->TransfersReceived("amp1"); }
};

TEST_F(RunScriptTest, BlankLinesAndMixedLineEndsSendTheSameLines) {
  const std::string expected = "$QDI:4:KT260\r\n\n$SVI:2:07\r\n\n$CVI:2:07\r\n\n";
  for (const std::string script :
       {"$QDI:4\n$SVI:2:07\n$QVI:2", "\r\n\r\n$QDI:4\r\n\n\r$SVI:2:07\r\r$QVI:2\r\n\n"}) {
    const int before = Transfers();
    EXPECT_EQ(m_device->RunScript(script, DeviceAccess::kLineReplySize), expected);
    // One transfer per line, each without its line end (the amplifier would answer a
    // line end alone with nothing, and the reply would then be missing).
    EXPECT_EQ(Transfers() - before, 3);
  }
  EXPECT_EQ(m_simulator->Status("amp1")->current.inputLevel[1], 7);
}

TEST_F(RunScriptTest, UnansweredLineAddsNothingAndTheNextIsSent) {
  ASSERT_TRUE(m_simulator->SetFault("amp1", {AmplifierFault::Kind::StopAnsweringCode, 0, "QDI"}));
  EXPECT_EQ(m_device->RunScript("$QDI:4\n$SEO:3:0", 64), "$SEO:3:0\r\n\n");
  EXPECT_FALSE(m_simulator->Status("amp1")->current.outputEnabled[2]);
  EXPECT_EQ(m_device->RunScript("", 64), "");
}

TEST_F(RunScriptTest, ResetGetsItsLongerWait) {
  // The amplifier answers "$SRS" only after a second: beyond the 200 ms of other lines.
  EXPECT_EQ(m_device->RunScript("$SRS\n$QDI:4", 64), "$SRS\r\n\n$QDI:4:KT260\r\n\n");
}

TEST_F(RunScriptTest, CollectingReplySizeReadsUntilAReadStaysEmpty) {
  // "$QCC" is answered as several transfers of whole lines; a 64-byte reply takes one.
  const std::string all = m_device->RunScript("$QCC", DeviceAccess::kCollectReplySize);
  const std::string first = m_device->RunScript("$QCC", DeviceAccess::kLineReplySize);
  EXPECT_EQ(all.rfind("$SEI:1:1\r\n$SVI:1:10\r\n", 0), 0u) << all;
  EXPECT_NE(all.find("$SEQ:5:05\r\n"), std::string::npos) << all;
  std::size_t lines = 0;
  for (char c : all)
    lines += c == '\r';
  EXPECT_EQ(lines, 30u);  // six inputs, six outputs (two lines each), the tone switch, five bands
  EXPECT_GT(first.size(), 0u);
  EXPECT_LE(first.size(), 65u);
  EXPECT_EQ(first.back(), '\n');
  EXPECT_EQ(all.rfind(first.substr(0, first.size() - 1), 0), 0u);
}

}  // namespace
}  // namespace jx
