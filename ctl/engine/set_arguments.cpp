/*
 * Parses the words after "set" into one DeskChange, or into a message saying why they are refused.
 * ParseSet dispatches on the first word; strips go through ParseStrip. Decibel words are turned
 * into table positions by Nearest, and on/off words into box values by Box. All word matching
 * ignores case. LevelDb and ToneDb map positions back to text, clamping out-of-range positions.
 */
#include "set_arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace jx::ctl {

using namespace jx::desk;

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "-12", "+4", "-12dB", "-12 dB" (one word when quoted); nothing for anything else.
std::optional<int> Decibels(std::string text) {
  text = Lower(text);
  // The size test leaves a bare "db" untouched, so it fails later as a number. "-12 dB" becomes
  // "-12 db", then "-12 ", then "-12" once the trailing spaces are removed.
  if (text.size() > 2 && text.ends_with("db")) {
    text.resize(text.size() - 2);
    while (!text.empty() && text.back() == ' ') {
      text.pop_back();
    }
  }
  // std::from_chars does not accept a leading '+', so it is skipped here: "+4" is parsed from "4".
  std::size_t start = !text.empty() && text[0] == '+' ? 1 : 0;
  int value = 0;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  // Refuses empty digits (a lone "+"), non-numbers, and any trailing text such as "12x".
  if (first == last || error != std::errc() || end != last) {
    return std::nullopt;
  }
  return value;
}

// Finds `db` in `table` (loudest first) and sets `position`; otherwise says why it is refused,
// naming the two nearest steps for a value between them. Tone values carry their sign.
template <std::size_t N>
std::string Nearest(const std::array<int, N>& table, int db, int& position, bool tone) {
  const auto found = std::find(table.begin(), table.end(), db);
  if (found != table.end()) {
    position = static_cast<int>(found - table.begin());
    return {};
  }
  const auto text = [tone](int value) {
    return (tone && value > 0 ? "+" : "") + std::to_string(value) + " dB";
  };
  const std::string what = tone ? "boost or cut" : "level";
  // Because the table runs loudest first, front() is the highest step and back() is the lowest.
  if (db > table.front()) {
    return text(db) + " is above the highest " + what + ", " + text(table.front());
  }
  if (db < table.back()) {
    return text(db) + " is below the lowest " + what + ", " + text(table.back());
  }
  // Here db lies strictly inside the table's range and matches no step, so the loop stops at the
  // first step below it. For a table 12, 9, 6 and db 7, `below` ends at 2, which names 9 and 6.
  std::size_t below = 1;
  while (table[below] > db) {
    ++below;
  }
  return text(db) + " is between two steps: the nearest are " + text(table[below - 1]) + " and " +
         text(table[below]);
}

std::optional<int> Box(const std::string& word) {
  const std::string value = Lower(word);
  if (value == "on" || value == "yes" || value == "1") {
    return kBoxOn;
  }
  if (value == "off" || value == "no" || value == "0") {
    return kBoxOff;
  }
  if (value == "toggle") {
    return kBoxToggle;
  }
  return std::nullopt;
}

// A channel by number or by name; -1 when it is neither.
int Channel(const std::string& word, const std::array<StripName, kStrips>& strips) {
  // Only a single digit from 1 to 6 counts as a number, mapped to 0 to 5; "7" or "03" falls
  // through to the name match.
  if (word.size() == 1 && word[0] >= '1' && word[0] <= '6') {
    return word[0] - '1';
  }
  for (int strip = 0; strip < kStrips; ++strip) {
    // The first strip whose name matches, ignoring case, wins.
    if (Lower(strips[static_cast<std::size_t>(strip)].name) == Lower(word)) {
      return strip;
    }
  }
  return -1;
}

// A refusal carries no change; a success, below, carries the change and an empty text.
SetParse Error(std::string text) {
  return {std::nullopt, std::move(text)};
}

SetParse ParseStrip(const std::vector<std::string>& words, bool input, const DeskNames& names) {
  const char* kind = input ? "input" : "output";
  // Expects exactly the kind, the channel, "level" or "mute", and a value, as in "input 3 level
  // -12dB".
  if (words.size() != 4) {
    return Error(std::string("usage: set ") + kind + " CHANNEL level DB | mute on|off|toggle");
  }
  const int strip = Channel(words[1], input ? names.inputs : names.outputs);
  if (strip < 0) {
    return Error("no " + std::string(kind) + " \"" + words[1] +
                 "\": give 1 to 6 or a name the console shows");
  }
  const std::string what = Lower(words[2]);
  if (what == "level") {
    const std::optional<int> db = Decibels(words[3]);
    if (!db) {
      return Error("\"" + words[3] + "\" is not a level in dB");
    }
    int position = 0;
    std::string refused = Nearest(kLevelTable, *db, position, false);
    if (!refused.empty()) {
      return Error(refused);
    }
    // The change stores the table position found by Nearest, not the decibel number.
    return {DeskChange{input ? DeskControl::InputLevel : DeskControl::OutputLevel, strip, position},
            {}};
  }
  if (what == "mute") {
    const std::optional<int> box = Box(words[3]);
    if (!box) {
      return Error("mute is on, off or toggle, not \"" + words[3] + "\"");
    }
    return {DeskChange{input ? DeskControl::InputMute : DeskControl::OutputMute, strip, *box}, {}};
  }
  return Error("an " + std::string(kind) + " has a level and a mute, not \"" + words[2] + "\"");
}

}  // namespace

SetParse ParseSet(const std::vector<std::string>& words, const DeskNames& names) {
  if (words.empty()) {
    return Error("set needs a control: input, output, band, bypass or tone");
  }
  const std::string target = Lower(words[0]);
  if (target == "input" || target == "output") {
    return ParseStrip(words, target == "input", names);
  }
  if (target == "band") {
    if (words.size() != 3) {
      return Error("usage: set band 250|500|1K|4K|8K DB");
    }
    int band = -1;
    // With no break, a later label that matches wins. Both sides are lowered, so "1k" matches the
    // label "1K".
    for (int index = 0; index < kBands; ++index) {
      if (Lower(kBandLabels[static_cast<std::size_t>(index)]) == Lower(words[1])) {
        band = index;
      }
    }
    if (band < 0) {
      return Error("no band \"" + words[1] + "\": the bands are 250, 500, 1K, 4K and 8K");
    }
    const std::optional<int> db = Decibels(words[2]);
    if (!db) {
      return Error("\"" + words[2] + "\" is not a boost or cut in dB");
    }
    int position = 0;
    std::string refused = Nearest(kToneTable, *db, position, true);
    if (!refused.empty()) {
      return Error(refused);
    }
    return {DeskChange{DeskControl::Band, band, position}, {}};
  }
  if (target == "bypass") {
    // Anything other than exactly one word after "bypass" is sent straight to the usage message.
    const std::optional<int> box = words.size() == 2 ? Box(words[1]) : std::nullopt;
    if (!box) {
      return Error("usage: set bypass on|off|toggle");
    }
    // Bypass and ToneReset have no channel or band, so their index is 0.
    return {DeskChange{DeskControl::Bypass, 0, *box}, {}};
  }
  if (target == "tone") {
    if (words.size() != 2 || Lower(words[1]) != "reset") {
      return Error("usage: set tone reset");
    }
    return {DeskChange{DeskControl::ToneReset, 0, 0}, {}};
  }
  return Error("no control \"" + words[0] + "\": give input, output, band, bypass or tone");
}

std::string LevelDb(int position) {
  // The clamp keeps the index inside 0 to 22, so position 30 prints the step at 22 instead of
  // reading past the table.
  return std::to_string(kLevelTable[static_cast<std::size_t>(std::clamp(position, 0, 22))]) + " dB";
}

std::string ToneDb(int position) {
  const int db = kToneTable[static_cast<std::size_t>(std::clamp(position, 0, 10))];
  // Only positive values get a "+"; zero prints as "0 dB".
  return (db > 0 ? "+" : "") + std::to_string(db) + " dB";
}

}  // namespace jx::ctl
