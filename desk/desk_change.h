// One change to one control of the desk, as an operator makes it with a fader, a box or the
// Reset button, and the commands that make it on the amplifier. The console and the
// command-line tool send the same lines for the same change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_set.h"
#include "desk_state.h"

namespace jx::desk {

enum class DeskControl { InputLevel, InputMute, OutputLevel, OutputMute, Bypass, Band, ToneReset };

// Values of the boxes (mutes and Bypass): off, on, or the opposite of what the desk shows.
inline constexpr int kBoxOff = 0;
inline constexpr int kBoxOn = 1;
inline constexpr int kBoxToggle = 2;

struct DeskChange {
  DeskControl control = DeskControl::InputLevel;
  int index = 0;  // strip 0..5 or band 0..4; unused for Bypass and ToneReset
  int value = 0;  // fader position (0..22, bands 0..10) or a box value; unused for ToneReset
  bool operator==(const DeskChange&) const = default;
};

// One command line: code, channel character and argument (empty: none).
struct DeskCommand {
  jx::CommandCode code = jx::CommandCode::None;
  char channel = 0;
  std::string argument;
  bool operator==(const DeskCommand&) const = default;
};

// Stable names of the controls ("input-level", "input-mute", "output-level", "output-mute",
// "bypass", "band", "tone-reset"), as the console's bus interface and JSON output use them.
std::string_view ControlName(DeskControl control);
std::optional<DeskControl> ControlFromName(std::string_view name);

// Whether the index and value are within the control's range.
bool IsValid(const DeskChange& change);

// The desk after `change` (a toggle turns the box `desk` shows). `change` must be valid.
DeskState Applied(const DeskState& desk, const DeskChange& change);

// The commands the console sends for `change` on a desk that shows `desk`: a fader
// position ("$SVI:3:07"), a box ("$SEI:3:0" mutes: '0' means off on the wire), Bypass
// ("$SEE:0" bypasses), Reset (every band flat, "$SEQ:1:05" to "$SEQ:5:05").
std::vector<DeskCommand> CommandsFor(const DeskState& desk, const DeskChange& change);

// The query whose C-line answer tells a set command's value ("$SEI:3:0" → "$QEI:3", answered
// "$CEI:3:0"), and that answer's code and argument; nothing for other commands.
struct DeskQuery {
  DeskCommand query;
  jx::CommandCode answer = jx::CommandCode::None;
};
std::optional<DeskQuery> QueryFor(const DeskCommand& command);

// Every control on which `from` and `to` differ, as changes that would make `from` equal
// `to`: inputs, outputs (level then mute of each strip), Bypass, bands.
std::vector<DeskChange> Differences(const DeskState& from, const DeskState& to);

}  // namespace jx::desk

namespace jx::desk {

// The desk as a flat list of 30 numbers, for a message bus: the input positions and mutes (1:
// muted), the output positions and mutes, Bypass, the five band positions. Reading back gives
// nothing for a list of another length or with a value outside its control's range.
inline constexpr std::size_t kDeskValueCount = 4 * kStrips + 1 + kBands;
std::vector<int> DeskValues(const DeskState& desk);
std::optional<DeskState> DeskFromValues(const std::vector<int>& values);

}  // namespace jx::desk
