#include "reply_handling.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "command_set.h"
#include "firmware_date.h"

namespace korvane {

using namespace jx::amplifier;

using namespace jx::desk;

namespace {

using namespace std::string_literals;

// What the controls were told, in order, one readable entry per call.
class RecordingControls : public DeskControls {
 public:
  std::vector<std::string> calls;

  void SetInputLevel(int strip, int position) override {
    Record("input level", strip, std::to_string(position));
  }
  void SetOutputLevel(int strip, int position) override {
    Record("output level", strip, std::to_string(position));
  }
  void SetInputMute(int strip, bool muted) override {
    Record("input mute", strip, muted ? "on" : "off");
  }
  void SetOutputMute(int strip, bool muted) override {
    Record("output mute", strip, muted ? "on" : "off");
  }
  void SetBypass(bool bypassed) override { calls.push_back(bypassed ? "bypass on" : "bypass off"); }
  void SetBand(int band, int position) override { Record("band", band, std::to_string(position)); }

 private:
  void Record(const std::string& what, int index, const std::string& value) {
    calls.push_back(what + " " + std::to_string(index) + " " + value);
  }
};

// The identity of a port record: items 1 to 7 in item order, and the firmware stamp.
struct RecordIdentity {
  std::array<std::string, 7> items;
  uint64_t stamp = 0;
  bool operator==(const RecordIdentity&) const = default;
};

void PrintTo(const RecordIdentity& identity, std::ostream* os) {
  for (std::size_t i = 0; i < identity.items.size(); ++i)
    *os << (i + 1) << "='" << identity.items[i] << "' ";
  *os << "stamp=" << identity.stamp;
}

RecordIdentity IdentityOf(const PortInfo& record) {
  const Identity& identity = record.identity;
  return {{identity.banner, identity.hardwareModel, identity.hardwareRevision, identity.modelName,
           identity.firmwareVersion, identity.firmwareDate, identity.firmwareTime},
          record.firmwareStamp};
}

// A connected amplifier that has already told its whole identity, so that every item a reply
// does not name can be seen to stay as it was.
PortInfo KnownRecord() {
  PortInfo record;
  record.kind = PortInfo::kUsbDevice;
  record.identity = {.banner = "JX740-M3 Version Jan  1 2020 12:00:00",
                     .hardwareModel = "JX740-M3",
                     .hardwareRevision = "C",
                     .modelName = "KT260",
                     .firmwareVersion = "2020.01.01.1200",
                     .firmwareDate = "Jan  1 2020",
                     .firmwareTime = "12:00:00"};
  record.firmwareStamp = FileTimeOf(2020, 1, 1);
  return record;
}

struct ReplyCase {
  std::string line;                // as received, CR LF included
  std::vector<std::string> calls;  // what the controls were told
  bool wellFormed = true;          // what jx::ClassifyReply makes of the line
  bool connected = true;
  int item = 0;                   // the identity item that changes (1..7), 0: none
  std::string value;              // its new text
  std::optional<uint64_t> stamp;  // the new firmwareStamp; nothing: unchanged
  bool refresh = false;           // ApplyReply asks for a status refresh
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << "'";
  // Written out, as a NUL byte would end the test's name.
  for (const char byte : c.line.substr(0, 40))
    *os << (byte == '\0' ? std::string("\\0") : std::string(1, byte));
  *os << "'" << (c.connected ? "" : " disconnected");
}

class ApplyReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ApplyReplyTest, MovesTheControlsAndFillsTheRecord) {
  const ReplyCase& c = GetParam();
  jx::ClassifiedReply reply;
  ASSERT_EQ(jx::ClassifyReply(c.line, reply), c.wellFormed);

  RecordingControls controls;
  PortInfo record = KnownRecord();
  RecordIdentity expected = IdentityOf(record);
  if (c.item != 0)
    expected.items[c.item - 1] = c.value;
  if (c.stamp)
    expected.stamp = *c.stamp;

  // A line that is not a well-formed reply never reaches the reply handling.
  const bool refresh = c.wellFormed && ApplyReply(reply, controls, c.connected ? &record : nullptr);

  EXPECT_EQ(controls.calls, c.calls);
  EXPECT_EQ(refresh, c.refresh);
  EXPECT_EQ(IdentityOf(record), expected);
}

const std::string kLongBanner(60, 'b');
const std::string kLongVersion = "2019.06.02.1015-release-candidate-7";

INSTANTIATE_TEST_SUITE_P(
    Replies, ApplyReplyTest,
    testing::ValuesIn(std::vector<ReplyCase>{
        // Levels: strip '1'..'6', two argument bytes read leniently, positions 0..22 only.
        {.line = "$CVI:3:22\r\n", .calls = {"input level 2 22"}},
        {.line = "$CVI:1:00\r\n", .calls = {"input level 0 0"}},
        {.line = "$CVI:6:07\r\n", .calls = {"input level 5 7"}},
        {.line = "$CVI:3:xx\r\n", .calls = {"input level 2 0"}},
        {.line = "$CVI:3: 7\r\n", .calls = {"input level 2 7"}},
        {.line = "$CVI:3:+9\r\n", .calls = {"input level 2 9"}},
        {.line = "$CVI:3:1x\r\n", .calls = {"input level 2 1"}},
        {.line = "$CVI:3:23\r\n"},
        {.line = "$CVI:3:-1\r\n"},
        {.line = "$CVI:7:05\r\n"},
        {.line = "$CVI:0:05\r\n"},
        {.line = "$CVI:3:5\r\n"},
        {.line = "$CVI:3:005\r\n"},
        {.line = "$CVI:3\r\n"},
        {.line = "$CVO:6:22\r\n", .calls = {"output level 5 22"}},
        {.line = "$CVO:1:xx\r\n", .calls = {"output level 0 0"}},
        {.line = "$CVO:3:23\r\n"},
        {.line = "$CVO:2:1\r\n"},
        {.line = "$CVO:7:05\r\n"},
        // Mutes: one argument byte, '0' is muted and anything else is not.
        {.line = "$CEI:1:0\r\n", .calls = {"input mute 0 on"}},
        {.line = "$CEI:1:1\r\n", .calls = {"input mute 0 off"}},
        {.line = "$CEI:1:x\r\n", .calls = {"input mute 0 off"}},
        {.line = "$CEI:6:0\r\n", .calls = {"input mute 5 on"}},
        {.line = "$CEI:1:00\r\n"},
        {.line = "$CEI:7:0\r\n"},
        {.line = "$CEI:1\r\n"},
        {.line = "$CEO:6:0\r\n", .calls = {"output mute 5 on"}},
        {.line = "$CEO:2:1\r\n", .calls = {"output mute 1 off"}},
        {.line = "$CEO:0:0\r\n"},
        {.line = "$CEO:2:10\r\n"},
        // Bypass: the channel byte alone decides, whatever else the line carries.
        {.line = "$CEE:0\r\n", .calls = {"bypass on"}},
        {.line = "$CEE:1\r\n", .calls = {"bypass off"}},
        {.line = "$CEE:0:1\r\n", .calls = {"bypass on"}},
        {.line = "$CEE\r\n", .calls = {"bypass off"}},
        // Tone bands: band '1'..'5', two argument bytes, positions 0..10 only.
        {.line = "$CEQ:5:10\r\n", .calls = {"band 4 10"}},
        {.line = "$CEQ:1:00\r\n", .calls = {"band 0 0"}},
        {.line = "$CEQ:6:05\r\n"},
        {.line = "$CEQ:0:05\r\n"},
        {.line = "$CEQ:1:11\r\n"},
        {.line = "$CEQ:1:5\r\n"},
        // Current values apply whether or not an amplifier is connected.
        {.line = "$CVI:3:22\r\n", .calls = {"input level 2 22"}, .connected = false},
        // Echoes of the console's own commands change nothing.
        {.line = "$SVI:1:05\r\n"},
        {.line = "$SVO:1:05\r\n"},
        {.line = "$SEI:1:0\r\n"},
        {.line = "$SEE:0\r\n"},
        {.line = "$SEQ:1:05\r\n"},
        {.line = "$QVI:1\r\n"},
        {.line = "$IVI:1\r\n"},
        {.line = "$QPW\r\n"},
        {.line = "$SRS\r\n"},
        // Error replies and malformed lines never get as far as the reply handling.
        {.line = "$ER1\r\n", .wellFormed = false},
        {.line = "$ER3:1\r\n", .wellFormed = false},
        {.line = "$LPS:0\r\n", .wellFormed = false},
        {.line = "$CVI:3:22\n", .wellFormed = false},
        {.line = "$cvi:3:22\r\n", .wellFormed = false},
        // Identity: items '1'..'7' into their fields, and a refresh while connected.
        {.line = "$QDI:1:KT235 Version Jun  2 2019\r\n",
         .item = 1,
         .value = "KT235 Version Jun  2 2019",
         .refresh = true},
        {.line = "$QDI:2:JX740-M2\r\n", .item = 2, .value = "JX740-M2", .refresh = true},
        {.line = "$QDI:3:B\r\n", .item = 3, .value = "B", .refresh = true},
        {.line = "$QDI:4:RV120\r\n", .item = 4, .value = "RV120", .refresh = true},
        {.line = "$QDI:5:2019.06.02.1015\r\n",
         .item = 5,
         .value = "2019.06.02.1015",
         .refresh = true},
        {.line = "$QDI:7:10:15:00\r\n", .item = 7, .value = "10:15:00", .refresh = true},
        {.line = "$QDI:5\r\n", .item = 5, .value = "", .refresh = true},
        // Item 6 also sets the stamp: unreadable keeps it, not a date clears it.
        {.line = "$QDI:6:Jun  2 2019\r\n",
         .item = 6,
         .value = "Jun  2 2019",
         .stamp = FileTimeOf(2019, 6, 2),
         .refresh = true},
        {.line = "$QDI:6:Foo 2 2019\r\n", .item = 6, .value = "Foo 2 2019", .refresh = true},
        {.line = "$QDI:6:Jun 2019\r\n", .item = 6, .value = "Jun 2019", .refresh = true},
        {.line = "$QDI:6:Feb 30 2019\r\n",
         .item = 6,
         .value = "Feb 30 2019",
         .stamp = 0,
         .refresh = true},
        // Other items store nothing but still ask for a refresh.
        {.line = "$QDI:8:xyz\r\n", .refresh = true},
        {.line = "$QDI:0:xyz\r\n", .refresh = true},
        {.line = "$QDI\r\n", .refresh = true},
        // Not connected: nothing is stored and nothing is refreshed.
        {.line = "$QDI:5:2019.06.02.1015\r\n", .connected = false},
        {.line = "$QDI:6:Feb 30 2019\r\n", .connected = false},
        // Oversized values are cut to their field, leaving the neighbouring fields alone.
        {.line = "$QDI:1:" + kLongBanner + "\r\n",
         .item = 1,
         .value = kLongBanner.substr(0, 47),
         .refresh = true},
        {.line = "$QDI:2:JX740-M2-LONGNAME\r\n",
         .item = 2,
         .value = "JX740-M2-LONGNA",
         .refresh = true},
        {.line = "$QDI:3:REV-ABCDEFG\r\n", .item = 3, .value = "REV-ABC", .refresh = true},
        {.line = "$QDI:4:KT260-EXTENDED-MODEL\r\n",
         .item = 4,
         .value = "KT260-EXTENDED-",
         .refresh = true},
        {.line = "$QDI:5:" + kLongVersion + "\r\n",
         .item = 5,
         .value = kLongVersion.substr(0, 31),
         .refresh = true},
        {.line = "$QDI:7:10:15:00.123456789\r\n",
         .item = 7,
         .value = "10:15:00.123456",
         .refresh = true},
        // The stamp follows the date as stored, after the cut.
        {.line = "$QDI:6:Jun  2 2019 at the plant\r\n",
         .item = 6,
         .value = "Jun  2 2019 at ",
         .stamp = FileTimeOf(2019, 6, 2),
         .refresh = true},
        {.line = "$QDI:6:            Jun 2 2019\r\n",
         .item = 6,
         .value = "            Jun",
         .refresh = true},
        // A NUL byte ends the text, and the stamp follows the text as stored: "Jun 2" is no
        // date, though the whole value would read as one.
        {.line = "$QDI:3:B\0C\r\n"s, .item = 3, .value = "B", .refresh = true},
        {.line = "$QDI:5:\0"s + kLongVersion + "\r\n", .item = 5, .value = "", .refresh = true},
        {.line = "$QDI:6:Jun  2 2019\0 at the plant\r\n"s,
         .item = 6,
         .value = "Jun  2 2019",
         .stamp = FileTimeOf(2019, 6, 2),
         .refresh = true},
        {.line = "$QDI:6:Jun 2\0 2019\r\n"s, .item = 6, .value = "Jun 2", .refresh = true},
    }));

}  // namespace
}  // namespace korvane
