// What jx740-ctl prints: the amplifier list, an amplifier's state as a table or as JSON with
// stable keys, the differences from a file, and the changes that watch sees.
#pragma once

#include <QJsonObject>
#include <string>
#include <vector>

#include "amplifier_scan.h"
#include "desk_change.h"
#include "port_info.h"
#include "strip_names.h"

namespace jx::ctl {

// One amplifier as list shows it; `holder` names who holds it when this program cannot open
// it ("Korvane", or the reason from UnreachableText).
struct ListedAmplifier {
  jx::amplifier::PortInfo identity;
  std::string holder;
};

std::string ListText(const std::vector<ListedAmplifier>& amplifiers);
QJsonObject ListJson(const std::vector<ListedAmplifier>& amplifiers);

// The whole state: identity, the six inputs and six outputs (number, name as the console shows
// it for the model, whether the console shows the strip, level in dB, mute), Bypass, the bands.
std::string StateText(const jx::amplifier::PortInfo& port, const jx::desk::DeskState& desk);
QJsonObject StateJson(const jx::amplifier::PortInfo& port, const jx::desk::DeskState& desk);

// One control's value on `desk` in words: "input 3 (Input 3 (TRS)) level -12 dB",
// "bypass on", "band 250 +4 dB". ToneReset is told as the five bands it sets.
std::string ControlText(const jx::desk::DeskChange& change, const jx::desk::DeskNames& names);
// A change as watch prints it in JSON: control, index (channel or band number from 1), value
// (dB for levels and bands, true or false for boxes).
QJsonObject ChangeJson(const jx::desk::DeskChange& change);

// One line per control where the amplifier's desk differs from the file's:
// "input 3 (Input 3 (TRS)) level: amplifier -20 dB, file -12 dB".
std::vector<std::string> DifferenceLines(const jx::desk::DeskState& amplifier,
                                         const jx::desk::DeskState& file,
                                         const jx::desk::DeskNames& names);

// A one-line JSON text (for --json lines).
std::string JsonLine(const QJsonObject& object);

}  // namespace jx::ctl
