// Arrival, departure and the faults of one amplifier, driven directly on a virtual clock.
#include <gtest/gtest.h>

#include "application_mode.h"
#include "byte_string.h"
#include "crc16_kermit.h"
#include "fake_host.h"

namespace jxsim::testing {
namespace {

// Fixture for fault injection: one amplifier on a FakeHost with a virtual clock, where each test
// sets one AmplifierFault at a time through SetFault and then watches replies, mode and
// attachment.
class AmplifierFaultTest : public ::testing::Test {
 protected:
  // Make(true) builds with a signed flash, so every test starts in the application; the first test
  // shows that an unsigned flash starts in the bootloader instead.
  void SetUp() override { Make(true); }

  // Replaces only the amplifier: the same FakeHost is kept, so its attachment state, departures
  // and sent output carry over into the new instance.
  void Make(bool signature) {
    amp = std::make_unique<Amplifier>(
        host, Kt260(), FlashWithFirmware("2024.06.11.0900", "Jun 11 2024", "09:00:00", signature),
        DefaultSettings(), AmplifierTimings{});
    amp->PlugIn();
  }

  // Clearing host.sent first makes the result only the output of this transfer. Advancing the
  // clock by `wait` (50 ms by default) lets replies that are due later, such as erase or write
  // statuses, arrive before Output is read.
  std::string Exchange(const std::string& transfer, microseconds wait = milliseconds(50)) {
    host.sent.clear();
    amp->OnTransfer(transfer);
    host.Advance(wait);
    return host.Output();
  }

  // Fields not passed here (fromPage, toPage, percent, times) keep the defaults of a fresh
  // AmplifierFault, so this helper can only set whole-range, always-on faults.
  void Fault(AmplifierFault::Kind kind, int number = 0, std::string code = {},
             milliseconds delay = milliseconds(0)) {
    AmplifierFault fault;
    fault.kind = kind;
    fault.number = number;
    fault.code = std::move(code);
    fault.delay = delay;
    amp->SetFault(fault);
  }

  // The switch takes 500 ms to reappear, hence the wait. ASSERT_EQ inside a void helper ends only
  // the helper, so the calling test goes on after a failure here.
  void ToBootloader() {
    Exchange("$SUF:3:37\r\n", milliseconds(500));
    ASSERT_EQ(amp->Mode(), AmplifierMode::Bootloader);
  }

  FakeHost host;
  std::unique_ptr<Amplifier> amp;
};

using Kind = AmplifierFault::Kind;

// LeaveNow detaches at once and never returns on its own, even after 10 s. After PlugIn, input 1
// reads 10 rather than the 00 set before, so a fresh start does not keep unstored settings.
TEST_F(AmplifierFaultTest, LeaveNowStaysAwayUntilPluggedInAgainThenFollowsTheRestartRule) {
  Exchange("$SVI:1:00");
  Fault(Kind::LeaveNow);
  EXPECT_FALSE(host.attached);
  host.Advance(std::chrono::seconds(10));
  EXPECT_EQ(amp->Mode(), AmplifierMode::Away);
  amp->PlugIn();
  EXPECT_EQ(amp->Mode(), AmplifierMode::Application);
  EXPECT_EQ(Exchange("$QVI:1"), "$CVI:1:10\r\n") << "a new start loads the power-on settings";
  // Without a signature it comes back in the bootloader.
  Make(false);
  EXPECT_EQ(amp->Mode(), AmplifierMode::Bootloader);
}

// After $SUF the amplifier is Away but still counts as plugged for the 500 ms before it reappears.
// Unplug in that gap means it stays detached after the gap has passed.
TEST_F(AmplifierFaultTest, UnplugCancelsAReturnUnderWay) {
  Exchange("$SUF:3:37");
  EXPECT_EQ(amp->Mode(), AmplifierMode::Away);
  EXPECT_TRUE(amp->Plugged()) << "on its way back";
  amp->Unplug();
  EXPECT_FALSE(amp->Plugged());
  host.Advance(std::chrono::seconds(2));
  EXPECT_EQ(amp->Mode(), AmplifierMode::Away);
  EXPECT_FALSE(host.attached);
}

// With number 3 the third bootloader request goes unanswered and the amplifier leaves. Here that
// is the second 0x00, after a 9-byte information reply and a status 0 for the select. After
// replugging, four requests are answered, so the fault does not fire again.
TEST_F(AmplifierFaultTest, LeaveAtRequestCountsFromEnteringTheBootloaderAndFiresOnce) {
  Fault(Kind::LeaveAtRequest, 3);
  Exchange("$QDI:1");  // application lines do not count
  ToBootloader();
  EXPECT_EQ(Exchange(Bytes({0x00})).size(), 9u);
  EXPECT_EQ(Exchange(Bytes({0x01, 10})), Bytes({0}));
  EXPECT_EQ(Exchange(Bytes({0x00})), "");
  EXPECT_EQ(amp->Mode(), AmplifierMode::Away);
  host.Advance(std::chrono::seconds(5));
  EXPECT_EQ(amp->Mode(), AmplifierMode::Away);
  amp->PlugIn();  // the signature is still valid
  ToBootloader();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Exchange(Bytes({0x00})).size(), 9u);
}

// The fault fires on selecting page 12 itself, which gets no status. Selecting page 11 is answered
// normally, and after replugging, page 12 is answered too.
TEST_F(AmplifierFaultTest, LeaveAtPageFiresAtItsSelection) {
  Fault(Kind::LeaveAtPage, 12);
  ToBootloader();
  EXPECT_EQ(Exchange(Bytes({0x01, 11})), Bytes({0}));
  EXPECT_EQ(Exchange(Bytes({0x01, 12})), "");
  EXPECT_EQ(amp->Mode(), AmplifierMode::Away);
  amp->PlugIn();
  ToBootloader();
  EXPECT_EQ(Exchange(Bytes({0x01, 12})), Bytes({0}));
}

// Transfers are still received and counted, 2 here, while nothing is answered. The fault also
// silences bootloader requests once set again there.
TEST_F(AmplifierFaultTest, StopAnsweringSilencesEverythingUntilCleared) {
  Fault(Kind::StopAnswering);
  EXPECT_EQ(Exchange("$QDI:1"), "");
  EXPECT_EQ(Exchange("$XYZ"), "");
  EXPECT_EQ(amp->TransfersReceived(), 2);
  Fault(Kind::Clear);
  EXPECT_EQ(Exchange("$QDI:2"), "$QDI:2:JX740\r\n");
  ToBootloader();
  Fault(Kind::StopAnswering);
  EXPECT_EQ(Exchange(Bytes({0x00})), "");
}

// Both QDI lines in the transfer are dropped while QVI still answers. In the bootloader the code
// is named by the request byte, "0x00".
TEST_F(AmplifierFaultTest, StopAnsweringOneCode) {
  Fault(Kind::StopAnsweringCode, 0, "QDI");
  EXPECT_EQ(Exchange("$QDI:1\r\n$QDI:2\r\n$QVI:1\r\n"), "$CVI:1:10\r\n");
  ToBootloader();
  Fault(Kind::StopAnsweringCode, 0, "0x00");
  EXPECT_EQ(Exchange(Bytes({0x00})), "");
  EXPECT_EQ(Exchange(Bytes({0x01, 10})), Bytes({0}));
}

// One millisecond short of the 300 ms delay nothing is out, and at exactly 300 ms the reply
// arrives.
TEST_F(AmplifierFaultTest, AnswerLateDelaysEveryReply) {
  Fault(Kind::AnswerLate, 0, {}, milliseconds(300));
  EXPECT_EQ(Exchange("$QDI:4", milliseconds(299)), "");
  host.Advance(milliseconds(1));
  EXPECT_EQ(host.Output(), "$QDI:4:KT260\r\n");
  // Replies keep their order.
  amp->OnTransfer("$QDI:2\r\n$QDI:3");
  // Two lines sent in one transfer both come out together after one 300 ms delay, in the order
  // sent.
  host.Advance(milliseconds(300));
  EXPECT_EQ(host.Output(), "$QDI:2:JX740\r\n$QDI:3:C\r\n");
  Fault(Kind::Clear);
  EXPECT_EQ(Exchange("$QDI:4", milliseconds(0)), "$QDI:4:KT260\r\n");
}

// With fromPage 20 and toPage 21, application lines are not delayed. In the bootloader only
// replies while page 20 or 21 is selected are late, and that includes the status of the select
// itself.
TEST_F(AmplifierFaultTest, AnswerLateLimitedToPagesOrToAShare) {
  AmplifierFault fault;
  fault.kind = Kind::AnswerLate;
  fault.delay = milliseconds(150);
  fault.fromPage = 20;
  fault.toPage = 21;
  amp->SetFault(fault);
  EXPECT_EQ(Exchange("$QDI:4", milliseconds(0)), "$QDI:4:KT260\r\n") << "lines are on time";
  ToBootloader();
  // These are the same key bytes the bootloader tests use to allow erasing and writing.
  Exchange(Bytes({0x06, 0xA5, 0xF1}));
  const std::string half1 = Bytes({0x03, 1}) + std::string(256, 0x55);
  for (int page : {19, 20, 21, 22}) {
    const bool late = page == 20 || page == 21;
    // The select status is checked at 149 ms and again 1 ms later, so on pages 20 and 21 it must
    // arrive between them, at the 150 ms delay.
    const std::string selected = Exchange(Bytes({0x01, page}), milliseconds(149));
    host.Advance(milliseconds(1));
    EXPECT_EQ(selected + host.Output(), Bytes({0}));
    EXPECT_EQ(selected.empty(), late) << "page " << page;
    // Both status bytes and the CRC of one request come late together, in their order.
    Exchange(Bytes({0x02}), milliseconds(200));
    // The write answer has 4 bytes in all. On a late page none of them are out at 149 ms, but all
    // are out 20 ms later.
    const std::string written = Exchange(half1, milliseconds(149));
    host.Advance(milliseconds(20));
    EXPECT_EQ((written + host.Output()).size(), 4u);
    EXPECT_EQ(written.empty(), late) << "page " << page;
  }

  // A share: one reply in four, spread evenly, the same on every run.
  fault = AmplifierFault{};
  fault.kind = Kind::Clear;
  amp->SetFault(fault);
  fault.kind = Kind::AnswerLate;
  fault.delay = milliseconds(150);
  fault.percent = 25;
  amp->SetFault(fault);
  std::string pattern;
  for (int i = 0; i < 8; ++i)
    pattern += Exchange(Bytes({0x01, 30}), milliseconds(0)).empty() ? 'L' : '.';
  EXPECT_EQ(pattern, "...L...L");
}

// The wrong CRC concerns one page and fires as often as told: once, a number of times, or
// always; "W" is a wrong report of page 10 and "." a right one, attempt after attempt.
TEST_F(AmplifierFaultTest, WrongCrcForOnePageAsOftenAsTold) {
  // A times value of 0 means the fault never runs out: all four reports of page 10 are wrong.
  const struct {
    int times;
    const char* reports;
  } cases[] = {{1, "W..."}, {3, "WWW."}, {0, "WWWW"}};
  const std::vector<uint8_t> page(512, 0x55);
  // The expected CRC is over the whole 512-byte page, which is sent as two 256-byte halves of
  // 0x55.
  const uint16_t crc = Crc16Kermit(page);
  const std::string half0 = Bytes({0x03, 0}) + std::string(256, 0x55);
  const std::string half1 = Bytes({0x03, 1}) + std::string(256, 0x55);
  ToBootloader();
  Exchange(Bytes({0x06, 0xA5, 0xF1}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.times);
    // Clearing before each case resets the count of times already used, so each case starts from
    // its first attempt.
    Fault(Kind::Clear);
    AmplifierFault fault;
    fault.kind = Kind::WrongCrc;
    fault.number = 10;
    fault.times = c.times;
    amp->SetFault(fault);
    std::string reports;
    for (int attempt = 0; attempt < 4; ++attempt) {
      // Page 11 is written before page 10 on each attempt, to check that the fault is tied to page
      // 10 and leaves other pages' CRCs correct.
      for (int p : {11, 10}) {
        Exchange(Bytes({0x01, p}));
        Exchange(Bytes({0x02}));
        Exchange(half0);
        const std::string answer = Exchange(half1);
        ASSERT_EQ(answer.size(), 4u);
        // Bytes 2 and 3 of the four-byte answer hold the CRC, high byte first.
        const uint16_t reported = static_cast<uint16_t>(static_cast<uint8_t>(answer[2]) << 8 |
                                                        static_cast<uint8_t>(answer[3]));
        if (p == 11)
          EXPECT_EQ(reported, crc) << "another page, attempt " << attempt;
        else
          reports += reported == crc ? '.' : 'W';
      }
    }
    EXPECT_EQ(reports, c.reports);
  }
}

// $SUF gets no reply and causes no departure, even after 2 s; once the fault is cleared, the same
// switch works.
TEST_F(AmplifierFaultTest, IgnoreBootloaderSwitch) {
  Fault(Kind::IgnoreBootloaderSwitch);
  EXPECT_EQ(Exchange("$SUF:3:37", std::chrono::seconds(2)), "");
  EXPECT_EQ(amp->Mode(), AmplifierMode::Application);
  EXPECT_EQ(host.departures, 0);
  Fault(Kind::Clear);
  ToBootloader();
}

// The flash here is signed, and the information reply reports the signature as 0x5A 0x3C, yet a
// restart (0x05) still lands in the bootloader until the fault is cleared.
TEST_F(AmplifierFaultTest, StayInBootloaderWhateverTheSignature) {
  Fault(Kind::StayInBootloader);
  ToBootloader();
  Exchange(Bytes({0x05}), milliseconds(500));
  EXPECT_EQ(amp->Mode(), AmplifierMode::Bootloader);
  EXPECT_EQ(Exchange(Bytes({0x00})).substr(6, 2), Bytes({0x5A, 0x3C}));
  Fault(Kind::Clear);
  Exchange(Bytes({0x05}), milliseconds(500));
  EXPECT_EQ(amp->Mode(), AmplifierMode::Application);
}

// The erase status would be due 20 ms later. Leaving before then means it is never delivered, even
// after 100 ms.
TEST_F(AmplifierFaultTest, OutputDueAfterDepartureIsDropped) {
  ToBootloader();
  Exchange(Bytes({0x06, 0xA5, 0xF1}));
  Exchange(Bytes({0x01, 10}));
  amp->OnTransfer(Bytes({0x02}));  // answers after 20 ms
  Fault(Kind::LeaveNow);
  host.Advance(milliseconds(100));
  EXPECT_EQ(host.Output(), "");
}

// PlugIn when the host refuses the attach leaves the amplifier Away rather than in a running mode.
TEST_F(AmplifierFaultTest, AttachFailureLeavesItAway) {
  amp->Unplug();
  host.refuseAttach = true;
  amp->PlugIn();
  EXPECT_EQ(amp->Mode(), AmplifierMode::Away);
}

}  // namespace
}  // namespace jxsim::testing
