// What each reply from the amplifier does to the desk: current-value replies move the
// controls, identity replies fill the connected port's record.
#pragma once

#include <string_view>

#include "command_set.h"
#include "desk_controls.h"
#include "port_info.h"

namespace korvane {

// Applies one well-formed reply (from jx::ClassifyReply) to the controls and, for "$QDI", to the
// connected port's record (`connected` null: not connected, the QDI reply is ignored). Every row
// of the reply table:
//   $CEI / $CEO  strip '1'..'6', argument of 1 byte: muted when it is '0', not muted otherwise;
//   $CVI / $CVO  strip '1'..'6', argument of 2 bytes read leniently: the level when 0..22;
//   $CEE         whatever the channel: bypassed when it is '0', not bypassed otherwise;
//   $CEQ         band '1'..'5', argument of 2 bytes read leniently: the position when 0..10;
//   $QDI         items '1'..'7' into the PortInfo fields (cut to the field with
//   jx::amplifier::SetText);
//                item '6' also derives firmwareStamp (see ReadFirmwareDate).
// Anything else, echoes of the console's own commands included, changes nothing. Returns true
// when a status refresh must be requested (a QDI reply while connected, whatever the item);
// false otherwise.
bool ApplyReply(const jx::ClassifiedReply& reply, jx::desk::DeskControls& controls,
                jx::amplifier::PortInfo* connected);

}  // namespace korvane
