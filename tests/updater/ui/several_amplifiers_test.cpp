// Several amplifiers attached: the window follows the one it sent away until its update has
// ended, and bulk mode handles every amplifier plugged in once, in turn.
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bootloader_constants.h"
#include "window_fixture.h"

namespace jx {
namespace {

using jxsim::AmplifierFault;
using jxsim::AmplifierMode;
using test::kBuiltInVersion;
using test::kOlder;
using test::PumpUntil;
using test::UpdaterWindowTest;

QJsonObject Json(const std::string& line) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

int Count(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(part) != std::string::npos;
  }));
}

int Occurrences(const QString& text, const QString& part) {
  return static_cast<int>(text.count(part));
}

enum class Image { BuiltIn, TagDiffers, NoTag };

constexpr const char* kOtherTag = "2025.03.01.0000";

struct Amp {
  const char* name;
  bool later = false;       // plugged in while the first one's update is under way
  bool bootloader = false;  // plugged in waiting in its bootloader, with nothing to run
  bool ignoresSwitch = false;
};

struct BulkRow {
  const char* name;
  Image image;
  // In the order the window is expected to handle them.
  std::vector<Amp> amps;
  // Each amplifier's history line, in the same order ("" for none).
  std::vector<const char*> results;
  // Said once in the message list, on a line naming the amplifier; empty: nothing said.
  const char* message;
  const char* messageAbout;
};

const BulkRow kBulkRows[] = {
    {"the image's tag differs from what the amplifier reports",
     Image::TagDiffers,
     {{"amp1"}},
     {"failed"},
     "The amplifier reports version 2025.02.20.1138 after its update; the firmware file says "
     "2025.03.01.0000.",
     "amp1 KT260"},
    {"the image has no version tag", Image::NoTag, {{"amp1"}, {"amp2"}}, {"", ""}, "", ""},
    {"two plugged in together",
     Image::BuiltIn,
     {{"amp1"}, {"amp2"}},
     {"updated", "updated"},
     "",
     ""},
    {"three plugged in together",
     Image::BuiltIn,
     {{"amp1"}, {"amp2"}, {"amp3"}},
     {"updated", "updated", "updated"},
     "",
     ""},
    {"three plugged in one after another",
     Image::BuiltIn,
     {{"amp1"}, {"amp2", true}, {"amp3", true}},
     {"updated", "updated", "updated"},
     "",
     ""},
    {"one in its bootloader goes first",
     Image::BuiltIn,
     {{"amp2", false, true}, {"amp1"}},
     {"updated", "updated"},
     "",
     ""},
    {"one in its bootloader plugged in meanwhile is programmed before the next is switched",
     Image::BuiltIn,
     {{"amp1"}, {"amp3", true, true}, {"amp2", true}},
     {"updated", "updated", "updated"},
     "",
     ""},
    {"the switch is ignored",
     Image::BuiltIn,
     {{"amp1", false, false, true}, {"amp2"}},
     {"switch ignored", "updated"},
     "The amplifier did not switch to its bootloader and was not updated.",
     "amp1 KT260"},
};

class BulkModeTest : public UpdaterWindowTest {
 protected:
  // The built-in image with its version tag changed or removed.
  std::string ImageFile(Image image) {
    if (image == Image::BuiltIn) {
      return {};
    }
    std::ifstream in(BuiltInFirmware(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string tag = std::string("FW_VERSION  = ") + kBuiltInVersion + "\r\n";
    const std::size_t at = text.find(tag);
    EXPECT_NE(at, std::string::npos);
    text.replace(at, tag.size(),
                 image == Image::NoTag ? "" : std::string("FW_VERSION  = ") + kOtherTag + "\r\n");
    const std::filesystem::path path = m_state.Path() / "custom.hex";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
};

TEST_F(BulkModeTest, EveryAmplifierPluggedInIsHandledOnceInTurn) {
  m_switchLook = std::chrono::milliseconds(100);
  m_switchBound = std::chrono::milliseconds(600);
  // Each update takes the amplifier off the bus twice, long enough to plug others in meanwhile.
  m_timings.reenumerate = jxsim::milliseconds(300);
  for (const BulkRow& row : kBulkRows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path history = m_state.Path() / "JX740_Updater" / "history.jsonl";
    std::filesystem::remove(history);
    NewSimulator();
    const auto plug = [&](const Amp& amp) {
      auto options = Options(amp.name);
      options.startInBootloader = amp.bootloader;
      Plug(options);
      if (amp.ignoresSwitch) {
        ASSERT_TRUE(
            m_simulator->SetFault(amp.name, {AmplifierFault::Kind::IgnoreBootloaderSwitch}));
      }
    };
    for (const Amp& amp : row.amps) {
      if (!amp.later) {
        plug(amp);
      }
    }
    Open({.BulkUpdate = true, .FirmwareFile = ImageFile(row.image)});
    for (const Amp& amp : row.amps) {
      if (amp.later) {
        ASSERT_TRUE(PumpUntil([&] { return m_window->Following() == row.amps[0].name; }));
        plug(amp);
      }
    }

    const std::size_t lines = static_cast<std::size_t>(
        std::count_if(row.results.begin(), row.results.end(), [](const char* r) { return *r; }));
    ASSERT_TRUE(PumpUntil([&] {
      return History().size() == lines && m_window->Following().empty() &&
             m_window->WaitingTurns().empty() &&
             std::all_of(row.amps.begin(), row.amps.end(), [&](const Amp& amp) {
               return m_simulator->Status(amp.name)->mode == AmplifierMode::Application &&
                      m_simulator->ConnectionsAccepted(amp.name) > 0;
             });
    })) << History().size()
        << " lines, following \"" << m_window->Following() << "\""
        << ", " << m_window->WaitingTurns().size() << " waiting, showing "
        << Shown(ids::kAmplifier).toStdString() << " " << Shown(ids::kStatus).toStdString() << "\n"
        << m_window->Messages().ModelessText().toStdString();

    const std::vector<std::string> written = History();
    std::size_t line = 0;
    for (std::size_t i = 0; i < row.amps.size(); ++i) {
      const Amp& amp = row.amps[i];
      const std::string result = row.results[i];
      SCOPED_TRACE(amp.name);
      const bool sentAway = !amp.bootloader && row.image != Image::NoTag;
      EXPECT_EQ(Count(Received(amp.name), "$SUF"), sentAway ? 1 : 0);
      if (!result.empty()) {
        ASSERT_LT(line, written.size());
        const QJsonObject json = Json(written[line++]);
        EXPECT_EQ(json.value("link").toString().toStdString(), amp.name);
        EXPECT_EQ(json.value("result").toString().toStdString(), result);
      }
      if (result == "updated" || row.image == Image::TagDiffers) {
        EXPECT_TRUE(FlashHoldsTheImage(amp.name));
      }
      if (row.image == Image::NoTag) {
        EXPECT_EQ(m_simulator->ConnectionsAccepted(amp.name), 1);
      }
    }

    const QString list = m_window->Messages().ModelessText();
    if (*row.message != '\0') {
      EXPECT_EQ(Occurrences(list, QString::fromLatin1(row.message)), 1) << list.toStdString();
      const QString about = QString::fromLatin1(row.messageAbout) + QStringLiteral(" at ");
      for (const QString& shown : list.split(u'\n', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(shown.startsWith(about)) << shown.toStdString();
      }
    } else {
      EXPECT_TRUE(list.isEmpty()) << list.toStdString();
    }
    EXPECT_TRUE(m_messages.empty());
    CloseWindow();
  }
}

// With two amplifiers attached, Update on the one shown updates that one; the other is never
// opened or switched, nor is a third plugged in meanwhile, and the window follows the first
// until it is confirmed, with its set-up.
TEST_F(UpdaterWindowTest, UpdateOnOneOfTwoLeavesTheOtherAlone) {
  const std::filesystem::path commands = m_state.Path() / "commands.txt";
  std::ofstream(commands) << "$SEE:1\r\n";
  m_timings.reenumerate = jxsim::milliseconds(300);
  auto first = Options("amp1", "2013.10.18.1335");
  first.model = "KT210";
  Plug(first);
  Plug("amp2");
  Open({.CommandFile = commands.string()});
  ASSERT_TRUE(StatusIs("Not Updated"));
  EXPECT_EQ(Shown(ids::kAmplifier), "amp1");
  EXPECT_EQ(Shown(ids::kAmplifierLabel), "Amplifier:");
  m_window->UpdateButton()->click();
  Plug("amp3");
  ASSERT_TRUE(StatusIs("Waiting..."));
  EXPECT_EQ(Shown(ids::kAmplifier), "amp1");
  ASSERT_TRUE(PumpUntil([&] {
    return m_window->Following().empty() && Shown(ids::kStatus) == "Updated";
  })) << Shown(ids::kStatus).toStdString();

  EXPECT_EQ(m_window->Device().LinkName(), "amp1");
  EXPECT_EQ(Shown(ids::kAmplifier), "amp1");
  EXPECT_TRUE(FlashHoldsTheImage("amp1"));
  EXPECT_EQ(Count(Received("amp1"), "$SDF:3:37"), 1);
  EXPECT_EQ(Count(Received("amp1"), "$SEE:1"), 1);
  for (const char* other : {"amp2", "amp3"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(m_simulator->ConnectionsAccepted(other), 0);
    EXPECT_TRUE(Received(other).empty());
    EXPECT_EQ(m_simulator->Status(other)->mode, AmplifierMode::Application);
    EXPECT_EQ(m_simulator->Status(other)->firmwareVersion, kOlder);
  }
  EXPECT_FALSE(m_window->UpdateInProgress());
  const std::vector<std::string> history = History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(Json(history[0]).value("link").toString(), "amp1");
  EXPECT_EQ(Json(history[0]).value("result").toString(), "updated");
  EXPECT_TRUE(m_messages.empty());
}

// An amplifier unplugged during its update and not plugged in again is waited for only so
// long; then the next one gets its turn, and the first is finished when it comes back.
TEST_F(UpdaterWindowTest, AnAmplifierThatStaysAwayIsNoLongerWaitedFor) {
  m_returnBound = std::chrono::milliseconds(1000);
  auto slow = Options("amp1");
  slow.timings.reenumerate = jxsim::milliseconds(5000);  // time to pull it out while away
  Plug(slow);
  Plug("amp2");
  Open({.BulkUpdate = true});
  ASSERT_EQ(m_window->Following(), "amp1");
  m_simulator->Unplug("amp1");
  ASSERT_TRUE(m_simulator->SetTimings("amp1", m_timings));
  ASSERT_TRUE(PumpUntil([&] { return m_window->Following() == "amp2"; }));
  const QString list = m_window->Messages().ModelessText();
  EXPECT_TRUE(list.startsWith("amp1 KT260 at ")) << list.toStdString();
  EXPECT_TRUE(list.contains("The amplifier did not come back after its update."));
  ASSERT_TRUE(PumpUntil([&] { return History().size() == 2u && m_window->Following().empty(); }));

  PlugBack("amp1");
  ASSERT_TRUE(PumpUntil([&] { return History().size() == 3u && m_window->Following().empty(); }))
      << History().size() << " lines, following \"" << m_window->Following() << "\", "
      << Shown(ids::kStatus).toStdString() << " " << Shown(ids::kAmplifier).toStdString();
  const std::vector<std::string> history = History();
  EXPECT_EQ(Json(history[0]).value("link").toString(), "amp1");
  EXPECT_EQ(Json(history[0]).value("result").toString(), "failed");
  EXPECT_EQ(Json(history[0]).value("step").toString(), "return");
  EXPECT_EQ(Json(history[1]).value("link").toString(), "amp2");
  EXPECT_EQ(Json(history[1]).value("result").toString(), "updated");
  EXPECT_EQ(Json(history[2]).value("link").toString(), "amp1");
  EXPECT_EQ(Json(history[2]).value("result").toString(), "updated");
  EXPECT_TRUE(FlashHoldsTheImage("amp1"));
  EXPECT_TRUE(FlashHoldsTheImage("amp2"));
}

}  // namespace
}  // namespace jx

namespace jx {
namespace {

using jxsim::AmplifierFault;
using jxsim::AmplifierMode;
using test::PumpUntil;
using test::UpdaterWindowTest;

// An amplifier whose page 20 never takes (its CRC is always wrong) comes back in its bootloader
// after every failed programming. It is programmed three times, then told about once and left
// there, in normal mode as in bulk mode, where the next amplifier still gets its turn.
TEST_F(UpdaterWindowTest, OneThatFailsEveryTimeIsLeftInItsBootloaderAfterThreeAttempts) {
  const std::string told =
      "The amplifier could not be programmed in 3 attempts and waits in its bootloader.";
  for (const bool bulk : {false, true}) {
    SCOPED_TRACE(bulk ? "bulk mode" : "normal mode");
    std::filesystem::remove(m_state.Path() / "JX740_Updater" / "history.jsonl");
    NewSimulator();
    Plug("amp1");
    ASSERT_TRUE(m_simulator->SetFault(
        "amp1", {.kind = AmplifierFault::Kind::WrongCrc, .number = 20, .times = 0}));
    if (bulk) {
      Plug("amp2");
    }
    Open({.BulkUpdate = bulk});
    if (!bulk) {
      ASSERT_TRUE(StatusIs("Not Updated"));
      m_window->UpdateButton()->click();
    }
    const std::size_t lines = bulk ? 4 : 3;
    ASSERT_TRUE(PumpUntil([&] {
      return History().size() == lines && m_window->Following().empty() &&
             m_window->WaitingTurns().empty();
    })) << History().size()
        << " lines";
    // No fourth programming comes, whatever the window is asked meanwhile. (In bulk mode the
    // window has gone on to amp2.)
    m_window->RefreshStatus(true, false);

    EXPECT_EQ(m_simulator->Status("amp1")->mode, AmplifierMode::Bootloader);
    const std::vector<std::string> received = Received("amp1");
    EXPECT_EQ(std::count(received.begin(), received.end(), "01 14"), 3 * kPageAttempts)
        << "page 20 selected, each programming trying it kPageAttempts times";
    const std::vector<std::string> history = History();
    for (std::size_t line = 0; line < 3; ++line) {
      EXPECT_EQ(Json(history[line]).value("link").toString(), "amp1");
      EXPECT_EQ(Json(history[line]).value("step").toString(), "program");
    }
    if (bulk) {
      EXPECT_EQ(Json(history[3]).value("link").toString(), "amp2");
      EXPECT_EQ(Json(history[3]).value("result").toString(), "updated") << history[3];
      EXPECT_TRUE(FlashHoldsTheImage("amp2"));
      const QString list = m_window->Messages().ModelessText();
      EXPECT_EQ(Occurrences(list, QString::fromStdString(told)), 1) << list.toStdString();
    } else {
      EXPECT_EQ(
          std::count_if(m_messages.begin(), m_messages.end(),
                        [&](const std::string& m) { return m.find(told) != std::string::npos; }),
          1);
    }
    CloseWindow();
    m_messages.clear();
  }
}

}  // namespace
}  // namespace jx
