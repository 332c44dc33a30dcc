// The set words: channels by number and by the names each model shows, levels on the tables'
// steps, and the refusals with their reasons.
#include "set_arguments.h"

#include <gtest/gtest.h>

namespace jx::ctl {

using namespace jx::desk;

namespace {

// One row of the table: the model whose names NamesFor supplies, the words that follow the set
// command, the change expected, and, only when no change is expected, a fragment the refusal must
// contain.
struct Case {
  const char* model;
  std::vector<std::string> words;
  std::optional<DeskChange> change;
  const char* error = "";  // a part of the one-line refusal
};

// Runs the single test body below once for each Case listed in INSTANTIATE_TEST_SUITE_P.
class SetWords : public ::testing::TestWithParam<Case> {};

TEST_P(SetWords, ReadAsTheConsoleNamesAndStepsThem) {
  const Case& c = GetParam();
  // The change is compared whole, so channel and step must both match. Channel words count from 1
  // and the change's index counts from 0. Levels are table steps, not decibels: "input 3 level
  // -12" gives index 2 and step 6, and "output 6 level -72 dB" gives index 5 and step 22.
  const SetParse parse = ParseSet(c.words, NamesFor(c.model));
  EXPECT_EQ(parse.change, c.change);
  // A refusal must contain its fragment and hold no newline.
  if (!c.change) {
    EXPECT_NE(parse.error.find(c.error), std::string::npos) << parse.error;
    EXPECT_EQ(parse.error.find('\n'), std::string::npos);
  }
}

// Band words name the band by frequency and the value by boost or cut, so "band 250 +4" is band 0
// at step 3 and "band 8k -10" is band 4 at step 10. A channel name that resolves on one model can
// be refused on another. A value between steps is refused with the two nearest named, so -34 gives
// -32 dB and -36 dB.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetWords,
    ::testing::Values(
        Case{"KT260", {"input", "3", "level", "-12"}, DeskChange{DeskControl::InputLevel, 2, 6}},
        Case{"KT260", {"input", "1", "level", "0dB"}, DeskChange{DeskControl::InputLevel, 0, 0}},
        Case{"KT260",
             {"output", "6", "level", "-72 dB"},
             DeskChange{DeskControl::OutputLevel, 5, 22}},
        Case{"KT260",
             {"input", "3", "mute", "toggle"},
             DeskChange{DeskControl::InputMute, 2, kBoxToggle}},
        Case{
            "KT260", {"output", "2", "mute", "ON"}, DeskChange{DeskControl::OutputMute, 1, kBoxOn}},
        Case{"KT260", {"band", "250", "+4"}, DeskChange{DeskControl::Band, 0, 3}},
        Case{"KT260", {"band", "8k", "-10"}, DeskChange{DeskControl::Band, 4, 10}},
        Case{"KT260", {"bypass", "off"}, DeskChange{DeskControl::Bypass, 0, kBoxOff}},
        Case{"KT260", {"tone", "reset"}, DeskChange{DeskControl::ToneReset, 0, 0}},
        // Names as each model's console shows them.
        Case{"KT260",
             {"input", "wbn700 input", "mute", "on"},
             DeskChange{DeskControl::InputMute, 0, kBoxOn}},
        Case{"KT260",
             {"input", "Input 6 (Network)", "level", "-2"},
             DeskChange{DeskControl::InputLevel, 5, 1}},
        Case{"KT260",
             {"output", "Speaker A & B", "mute", "off"},
             DeskChange{DeskControl::OutputMute, 0, kBoxOff}},
        Case{"KT210",
             {"output", "speaker a", "mute", "off"},
             DeskChange{DeskControl::OutputMute, 0, kBoxOff}},
        Case{"KT210", {"input", "Input 6 (Network)", "level", "-2"}, std::nullopt, "no input"},
        Case{"KT235", {"output", "Speaker A & B", "mute", "on"}, std::nullopt, "no output"},
        // Values off the tables, with the nearest steps.
        Case{"KT260",
             {"input", "3", "level", "-34"},
             std::nullopt,
             "between two steps: the nearest are -32 dB and -36 dB"},
        Case{"KT260", {"input", "3", "level", "-50"}, std::nullopt, "-48 dB and -60 dB"},
        Case{"KT260", {"input", "3", "level", "2"}, std::nullopt, "above the highest level, 0 dB"},
        Case{"KT260", {"output", "1", "level", "-80"}, std::nullopt, "below the lowest level"},
        Case{"KT260", {"band", "500", "+3"}, std::nullopt, "+4 dB and +2 dB"},
        Case{"KT260", {"band", "500", "12"}, std::nullopt, "above the highest boost or cut"},
        Case{"KT260", {"band", "2K", "0"}, std::nullopt, "no band"},
        Case{"KT260", {"input", "7", "mute", "on"}, std::nullopt, "no input"},
        Case{"KT260", {"input", "3", "level", "loud"}, std::nullopt, "not a level"},
        Case{"KT260", {"input", "3", "mute", "maybe"}, std::nullopt, "on, off or toggle"},
        Case{"KT260", {"input", "3", "gain", "-2"}, std::nullopt, "a level and a mute"},
        Case{"KT260", {"bypass"}, std::nullopt, "usage"},
        Case{"KT260", {"tone", "flat"}, std::nullopt, "usage"},
        Case{"KT260", {"volume", "up"}, std::nullopt, "no control"}));

}  // namespace
}  // namespace jx::ctl
