// The amplifier's application, driven directly on a virtual clock.
#include <gtest/gtest.h>

#include "application_mode.h"
#include "fake_host.h"

namespace jxsim::testing {
namespace {

// Fixture for the application protocol. Its Exchange never advances the clock, so it sees only
// replies sent at once; delayed effects are checked with host.Advance and host.Output.
class ApplicationTest : public ::testing::Test {
 protected:
  // The three-argument FlashWithFirmware yields a flash that starts in the application, which Make
  // asserts.
  void SetUp() override {
    Make(Kt260(), FlashWithFirmware("2024.06.11.0900", "Jun 11 2024", "09:00:00"));
  }

  // Replaces the amplifier but keeps the host, as the table test relies on when it calls SetUp
  // again for each case.
  void Make(AmplifierIdentity identity, FlashMemory flash) {
    amp = std::make_unique<Amplifier>(host, std::move(identity), std::move(flash),
                                      DefaultSettings(), AmplifierTimings{});
    amp->PlugIn();
    ASSERT_EQ(amp->Mode(), AmplifierMode::Application);
  }

  // Sends one transfer and gives what came back at once, one string per transfer.
  std::vector<std::string> Exchange(std::string_view transfer) {
    // Clearing first keeps output from an earlier step out of the replies to this transfer.
    host.sent.clear();
    amp->OnTransfer(transfer);
    std::vector<std::string> replies;
    for (const auto& s : host.sent)
      replies.push_back(s.bytes);
    // Cleared again so that a later host.Output or Exchange does not see these replies a second
    // time.
    host.sent.clear();
    return replies;
  }
  // Joins the transfers, losing where one ended, for tests that only care about the bytes.
  std::string Reply(std::string_view transfer) {
    std::string all;
    for (const std::string& r : Exchange(transfer))
      all += r;
    return all;
  }

  FakeHost host;
  std::unique_ptr<Amplifier> amp;
};

struct Case {
  const char* sent;
  // A null reply stands for the sent line with its trailing CR/LF removed and "\r\n" added.
  const char* reply;  // nullptr: the echo of the line
};

TEST_F(ApplicationTest, AnswersEachLineByTheReplyRules) {
  const Case cases[] = {
      // Identity.
      {"$QDI:1\r\n", "$QDI:1:JX740 Version Jun 11 2024 09:00:00\r\n"},
      {"$QDI:2", "$QDI:2:JX740\r\n"},
      {"$QDI:3\n", "$QDI:3:C\r\n"},
      {"$QDI:4\r", "$QDI:4:KT260\r\n"},
      {"$QDI:5", "$QDI:5:2024.06.11.0900\r\n"},
      {"$QDI:6", "$QDI:6:Jun 11 2024\r\n"},
      {"$QDI:7", "$QDI:7:09:00:00\r\n"},
      {"$QDI:1:x", "$QDI:1:JX740 Version Jun 11 2024 09:00:00\r\n"},
      {"$QDI:8", "$ER3\r\n"},
      {"$QDI:0", "$ER3\r\n"},
      {"$QDI", "$ER3\r\n"},
      // Codes only the amplifier sends.
      {"$CEI:1:0", "$ER2\r\n"},
      {"$CUF:3:37", "$ER2\r\n"},
      {"$ER1", "$ER2\r\n"},
      {"$ER3:1", "$ER2\r\n"},
      // Not a command line.
      {"QDI:1", "$ER1\r\n"},
      {"$qdi:1", "$ER1\r\n"},
      {"$QD", "$ER1\r\n"},
      {"$QDIX", "$ER1\r\n"},
      {"$QDI:", "$ER1\r\n"},
      {"$QDI:1:", "$ER1\r\n"},
      {"$QDI::", "$ER3\r\n"},  // ":" is a channel character
      {"$SVIx", "$ER1\r\n"},
      // Unknown code.
      {"$XYZ:1:05", "$ER2\r\n"},
      {"$ABC", "$ER2\r\n"},
      // Set commands: apply and echo; anything but exactly the value is ER3.
      {"$SVI:2:05", nullptr},
      {"$SVO:6:22", nullptr},
      {"$SEI:3:0", nullptr},
      {"$SEO:1:1", nullptr},
      {"$SEE:0", nullptr},
      {"$SEQ:5:10", nullptr},
      {"$SVI:2:05:9", "$ER3\r\n"},
      {"$SVI:2:23", "$ER3\r\n"},
      {"$SVI:7:05", "$ER3\r\n"},
      {"$SVI:2:5", "$ER3\r\n"},
      {"$SVI:2", "$ER3\r\n"},
      {"$SVI", "$ER3\r\n"},
      {"$SEI:3:2", "$ER3\r\n"},
      {"$SEI:0:1", "$ER3\r\n"},
      {"$SEE:2", "$ER3\r\n"},
      {"$SEE:1:1", "$ER3\r\n"},
      {"$SEE", "$ER3\r\n"},
      {"$SEQ:6:05", "$ER3\r\n"},
      {"$SEQ:1:11", "$ER3\r\n"},
      // Queries answer C-lines.
      {"$QEI:3", "$CEI:3:1\r\n"},
      {"$QVI:3", "$CVI:3:10\r\n"},
      {"$QEO:6", "$CEO:6:1\r\n"},
      {"$QVO:1:zz", "$CVO:1:10\r\n"},
      {"$QEQ:5", "$CEQ:5:05\r\n"},
      {"$QEE", "$CEE:1\r\n"},
      {"$QEE:1", "$CEE:1\r\n"},
      {"$QVI", "$ER3\r\n"},
      {"$QVI:7", "$ER3\r\n"},
      {"$QEQ:6", "$ER3\r\n"},
      // Steps.
      {"$IVI:1", "$CVI:1:09\r\n"},
      {"$DVI:2", "$CVI:2:11\r\n"},
      {"$IVO:3", "$CVO:3:09\r\n"},
      {"$DVO:4", "$CVO:4:11\r\n"},
      {"$IEQ:1", "$CEQ:1:04\r\n"},
      {"$DEQ:5", "$CEQ:5:06\r\n"},
      {"$DEQ:6", "$ER3\r\n"},
      // Confirmed commands.
      {"$SDF:3:37", nullptr},
      {"$SDF:3:38", "$ER3\r\n"},
      {"$SDF:3:37:1", "$ER3\r\n"},
      {"$SDF", "$ER3\r\n"},
      {"$SUF:3:38", "$ER3\r\n"},
      {"$SUF:2:37", "$ER3\r\n"},
      {"$SUF", "$ER3\r\n"},
      {"$SDI:4:RV120", nullptr},
      {"$SDI:3:RV120", "$ER3\r\n"},
      {"$SDI:4", "$ER3\r\n"},
      // Echo only.
      {"$SPF:1:2", nullptr},
      {"$SPF", nullptr},
      {"$SPS:1", nullptr},
      {"$SEV:1:\"\"", nullptr},
      {"$QEV:1", nullptr},
      {"$TEV:1", nullptr},
      {"$SXI:0", nullptr},
      {"$SPB", nullptr},
      {"$QPB", nullptr},
      {"$QPF", nullptr},
      {"$SPT:2", nullptr},
      {"$QPT", nullptr},
      {"$QPW", nullptr},
      {"$LPS:1", nullptr},
      {"$LPS", "$ER3\r\n"},
      // Empty lines are ignored.
      {"\r\n", ""},
      {"\n\r\n", ""},
  };
  for (const Case& c : cases) {
    // A fresh amplifier for each case keeps earlier sets, such as $SVI:2:05, from changing later
    // query answers.
    SetUp();
    std::string line = c.sent;
    // Example: "$QDI:3\n" is stripped to "$QDI:3". For "\r\n" the line becomes empty, but that
    // case gives "" as its reply, so no transfer is expected.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
      line.pop_back();
    const std::string expected = c.reply ? c.reply : line + "\r\n";
    const std::vector<std::string> replies = Exchange(c.sent);
    // Each non-empty line yields exactly one transfer, and empty lines yield none.
    EXPECT_EQ(replies.size(), expected.empty() ? 0u : 1u) << c.sent;
    // An empty transfer must produce nothing, which also shows that nothing from the case is still
    // pending.
    EXPECT_EQ(Reply(""), "");
    std::string all;
    for (const std::string& r : replies)
      all += r;
    EXPECT_EQ(all, expected) << "sent " << c.sent;
  }
}

TEST_F(ApplicationTest, CutsLinesAtCrLfAndTransferEnd) {
  // A lone CR, a lone LF and the blank line between them each end or skip a line, and the end of
  // the transfer ends the last line.
  EXPECT_EQ(Exchange("$QDI:2\r$QDI:3\n\n$QDI:4"),
            (std::vector<std::string>{"$QDI:2:JX740\r\n", "$QDI:3:C\r\n", "$QDI:4:KT260\r\n"}));
  // Nothing carries over: the end of a transfer ends the line.
  EXPECT_EQ(Exchange("$QD"), std::vector<std::string>{"$ER1\r\n"});
  // The second half alone lacks the leading '$', so it is ER1 just like the first half.
  EXPECT_EQ(Exchange("I:1\r\n"), std::vector<std::string>{"$ER1\r\n"});
}

TEST_F(ApplicationTest, SetsApplyAndStepsClamp) {
  Reply("$SVI:1:00");
  EXPECT_EQ(Reply("$IVI:1"), "$CVI:1:00\r\n");
  Reply("$SVO:2:22");
  EXPECT_EQ(Reply("$DVO:2"), "$CVO:2:22\r\n");
  Reply("$SEQ:3:00");
  EXPECT_EQ(Reply("$IEQ:3"), "$CEQ:3:00\r\n");
  Reply("$SEQ:4:10");
  EXPECT_EQ(Reply("$DEQ:4"), "$CEQ:4:10\r\n");
  Reply("$SEI:6:0");
  EXPECT_EQ(Reply("$QEI:6"), "$CEI:6:0\r\n");
  Reply("$SEE:0");
  EXPECT_EQ(Reply("$QEE"), "$CEE:0\r\n");
  // A refused set changes nothing.
  Reply("$SVI:5:23");
  // The refused $SVI:5:23 leaves input 5 at its default of 10.
  EXPECT_EQ(Reply("$QVI:5"), "$CVI:5:10\r\n");
}

TEST_F(ApplicationTest, LpsZeroSendsTheWholeStateInOrderAsOneTransfer) {
  Reply("$SVI:2:03");
  Reply("$SEO:4:0");
  Reply("$SEE:0");
  Reply("$SEQ:2:07");
  // The expected order is CEI and CVI for each of inputs 1 to 6, then CEO and CVO for each of
  // outputs 1 to 6, then CEE, then CEQ 1 to 5. All of it must arrive as one transfer.
  std::string expected;
  for (int i = 1; i <= 6; ++i) {
    expected += "$CEI:" + std::to_string(i) + ":1\r\n";
    expected += "$CVI:" + std::to_string(i) + (i == 2 ? ":03\r\n" : ":10\r\n");
  }
  for (int i = 1; i <= 6; ++i) {
    expected += "$CEO:" + std::to_string(i) + (i == 4 ? ":0\r\n" : ":1\r\n");
    expected += "$CVO:" + std::to_string(i) + ":10\r\n";
  }
  expected += "$CEE:0\r\n";
  for (int i = 1; i <= 5; ++i) {
    expected += "$CEQ:" + std::to_string(i) + (i == 2 ? ":07\r\n" : ":05\r\n");
  }
  EXPECT_EQ(Exchange("$LPS:0\r\n"), std::vector<std::string>{expected});
}

TEST_F(ApplicationTest, QccSendsTheSettingsScriptInTransfersOfWholeLinesUpTo64Bytes) {
  Reply("$SVI:1:22");
  const std::vector<std::string> transfers = Exchange("$QCC");
  ASSERT_GT(transfers.size(), 1u);
  std::string joined;
  for (const std::string& t : transfers) {
    // Each transfer is at most 64 bytes, ends in CRLF and starts with '$', so no line is split
    // across transfers.
    EXPECT_LE(t.size(), 64u);
    EXPECT_EQ(t.substr(t.size() - 2), "\r\n");
    EXPECT_EQ(t[0], '$');
    joined += t;
  }
  std::string expected;
  AmplifierSettings settings = DefaultSettings();
  settings.inputLevel[0] = 22;
  for (const std::string& line : ApplicationMode::SettingsScript(settings))
    expected += line;
  EXPECT_EQ(joined, expected);
  // "$SEI:1:1\r\n" is 10 bytes and "$SVI:1:22\r\n" is 11, so the first 21 bytes are exactly the
  // first two lines. The last line, "$SEQ:5:05\r\n", is 11 bytes.
  EXPECT_EQ(joined.substr(0, 21), "$SEI:1:1\r\n$SVI:1:22\r\n");
  EXPECT_EQ(joined.substr(joined.size() - 11), "$SEQ:5:05\r\n");
  // The script read back gives the same settings.
  AmplifierSettings readBack = DefaultSettings();
  std::vector<std::string> lines;
  // Splitting the joined transfers and applying them to a default state must rebuild the changed
  // input level.
  for (std::string_view l : ApplicationMode::SplitLines(joined))
    lines.emplace_back(l);
  ASSERT_TRUE(ApplicationMode::ApplyScript(lines, readBack));
  EXPECT_EQ(readBack.inputLevel[0], 22);
}

TEST_F(ApplicationTest, ResetRestoresPowerOnSettingsAfterOneSecondAndDropsLinesMeanwhile) {
  Reply("$SVI:1:03");
  Reply("$SDF:3:37");  // stored
  Reply("$SVI:1:07");  // not stored: lost by the reset
  // The reset gives no immediate answer, and the $QDI:4 in the same transfer is dropped.
  EXPECT_EQ(Exchange("$SRS\r\n$QDI:4"), std::vector<std::string>{});
  host.Advance(milliseconds(500));
  EXPECT_EQ(Exchange("$QDI:4"), std::vector<std::string>{});
  // The waits add up to 500 ms plus 499999 µs plus 1 µs, so the $SRS echo comes out at exactly one
  // second and not a microsecond sooner.
  host.Advance(microseconds(499999));
  EXPECT_EQ(host.Output(), "");
  host.Advance(microseconds(1));
  EXPECT_EQ(host.Output(), "$SRS\r\n");
  // Input 1 reads 03, the value stored by $SDF, not the unstored 07.
  EXPECT_EQ(Reply("$QVI:1"), "$CVI:1:03\r\n");
  EXPECT_EQ(Reply("$QDI:4"), "$QDI:4:KT260\r\n");
}

TEST_F(ApplicationTest, SwitchToBootloaderLeavesAndComesBackWithTheBootloaderSerial) {
  // The serial the host sees tells the modes apart: ":0:37" in the application and ":3:37" in the
  // bootloader.
  EXPECT_EQ(host.serial, "$CUF:0:37");
  // The switch leaves at once with no reply, and the $QDI:1 sent after it in the same transfer is
  // dropped.
  EXPECT_EQ(Exchange("$SUF:3:37\r\n$QDI:1\r\n"), std::vector<std::string>{});
  EXPECT_FALSE(host.attached);
  EXPECT_EQ(amp->Mode(), AmplifierMode::Away);
  // Still detached at 499 ms, the amplifier reattaches at 500 ms as the bootloader and sends
  // nothing on arrival.
  host.Advance(milliseconds(499));
  EXPECT_FALSE(host.attached);
  host.Advance(milliseconds(1));
  EXPECT_TRUE(host.attached);
  EXPECT_EQ(amp->Mode(), AmplifierMode::Bootloader);
  EXPECT_EQ(host.serial, "$CUF:3:37");
  EXPECT_EQ(host.Output(), "");
}

TEST_F(ApplicationTest, ModelNameAndStoredSettingsSurviveAnUpdate) {
  // Stores the model name and output 3 at 15, then changes output 3 to 01 without storing. After
  // the bootloader round trip, the restart (0x05) lands in the application because the flash is
  // still signed.
  Reply("$SDI:4:RV120");
  Reply("$SVO:3:15");
  Reply("$SDF:3:37");
  Reply("$SVO:3:01");
  Reply("$SUF:3:37");
  host.Advance(milliseconds(500));
  ASSERT_EQ(amp->Mode(), AmplifierMode::Bootloader);
  amp->OnTransfer(std::string(1, '\x05'));  // restart
  host.Advance(milliseconds(500));
  ASSERT_EQ(amp->Mode(), AmplifierMode::Application);
  EXPECT_EQ(Reply("$QDI:4"), "$QDI:4:RV120\r\n");
  EXPECT_EQ(Reply("$QVO:3"), "$CVO:3:15\r\n");
}

// A legacy identity answers items 1 and 4 in full, and every other item with an empty value after
// the colon.
TEST_F(ApplicationTest, LegacyAmplifierAnswersOnlyBannerAndModel) {
  AmplifierIdentity identity = Kt260();
  identity.legacy = true;
  Make(identity, FlashWithFirmware("2019.06.02.0643", "Jun  2 2019", "06:43:00"));
  EXPECT_EQ(Reply("$QDI:1"), "$QDI:1:JX740 Version Jun  2 2019 06:43:00\r\n");
  EXPECT_EQ(Reply("$QDI:4"), "$QDI:4:KT260\r\n");
  for (const char* item : {"2", "3", "5", "6", "7"}) {
    EXPECT_EQ(Reply(std::string("$QDI:") + item), std::string("$QDI:") + item + ":\r\n");
  }
}

// With no firmware header, item 1 drops the " Version ..." part and items 5 and 6 are empty. A
// default-constructed identity gives an empty model for item 4.
TEST_F(ApplicationTest, MissingOrUnreadableHeaderGivesEmptyVersion) {
  Make(Kt260(), FlashWithFirmware("", "", ""));
  EXPECT_EQ(Reply("$QDI:1"), "$QDI:1:JX740\r\n");
  EXPECT_EQ(Reply("$QDI:5"), "$QDI:5:\r\n");
  EXPECT_EQ(Reply("$QDI:6"), "$QDI:6:\r\n");
  AmplifierIdentity none;
  Make(none, FlashWithFirmware("", "", ""));
  EXPECT_EQ(Reply("$QDI:4"), "$QDI:4:\r\n");
}

}  // namespace
}  // namespace jxsim::testing
