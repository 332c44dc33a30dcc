// What each reply from the amplifier does to the desk: current-value replies move the
// controls, identity replies fill the connected port's record.
#pragma once

#include <string_view>

#include "command_set.h"
#include "desk_controls.h"
#include "port_info.h"

namespace korvane {

// Applies one well-formed reply (from jx::ClassifyReply): a report of a control to the controls
// (jx::desk::ApplyDeskReply), a "$QDI" reply to the connected port's record
// (jx::amplifier::StoreIdentity; `connected` null: not connected, the reply is ignored).
// Returns true when a status refresh must be requested (a QDI reply while connected, whatever
// the item); false otherwise.
bool ApplyReply(const jx::ClassifiedReply& reply, jx::desk::DeskControls& controls,
                jx::amplifier::PortInfo* connected);

}  // namespace korvane
