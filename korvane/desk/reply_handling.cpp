/*
 * Applies one classified reply: QDI replies go to the connected port's identity, and everything
 * else goes to the desk controls.
 */
#include "reply_handling.h"

#include "desk_replies.h"

namespace korvane {

using namespace jx::amplifier;
using namespace jx::desk;

bool ApplyReply(const jx::ClassifiedReply& reply, DeskControls& controls, PortInfo* connected) {
  if (reply.code != jx::CommandCode::QDI) {
    ApplyDeskReply(reply, controls);
    return false;
  }
  if (connected == nullptr)
    return false;
  StoreIdentity(reply.channel, reply.argument, *connected);
  return true;
}

}  // namespace korvane
