// What a reply about a control does to the desk: the amplifier's reports of its current
// values move the controls, whoever shows them (the console's window, jx740-ctl's recorder).
#pragma once

#include "command_set.h"
#include "desk_controls.h"

namespace jx::desk {

// Applies one well-formed reply (from jx::ClassifyReply) to the controls. Every row of the reply
// table:
//   $CEI / $CEO  strip '1'..'6', argument of 1 byte: muted when it is '0', not muted otherwise;
//   $CVI / $CVO  strip '1'..'6', argument of 2 bytes read leniently: the level when 0..22;
//   $CEE         whatever the channel: bypassed when it is '0', not bypassed otherwise;
//   $CEQ         band '1'..'5', argument of 2 bytes read leniently: the position when 0..10.
// Anything else, echoes of the console's own commands and identity replies included, changes
// nothing.
void ApplyDeskReply(const jx::ClassifiedReply& reply, DeskControls& controls);

}  // namespace jx::desk
