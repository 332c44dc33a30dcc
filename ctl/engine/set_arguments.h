// The words of a set command ("input 3 level -12", "output 2 mute on", "band 250 +4",
// "bypass off", "tone reset") read into one change of the desk.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desk_change.h"
#include "strip_names.h"

namespace jx::ctl {

struct SetParse {
  std::optional<jx::desk::DeskChange> change;
  std::string error;  // one line, when there is no change
};

// Channels by number (1 to 6) or by the name the console shows for the model in `names`,
// compared without regard to case; levels in dB as the tables give them, with an optional
// sign and "dB"; boxes on, off or toggle. A level between two steps is refused with the two
// nearest.
SetParse ParseSet(const std::vector<std::string>& words, const jx::desk::DeskNames& names);

// A position's level ("-12 dB") and a band position's boost or cut ("+4 dB"), for output.
std::string LevelDb(int position);
std::string ToneDb(int position);

}  // namespace jx::ctl
