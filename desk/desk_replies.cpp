#include "desk_replies.h"

#include "desk_tables.h"

namespace jx::desk {

namespace {

// The strip or band a channel character addresses ('1' is 0), or -1 outside 0..count-1.
int IndexOf(char channel, int count) {
  const int index = channel - '1';
  return index >= 0 && index < count ? index : -1;
}

// A mute reply's strip and state; false for a wrong strip or argument length.
bool ReadMute(const jx::ClassifiedReply& reply, int* strip, bool* muted) {
  *strip = IndexOf(reply.channel, kStrips);
  if (*strip < 0 || reply.argument.size() != 1)
    return false;
  *muted = reply.argument[0] == '0';
  return true;
}

// A position reply's index and position; false for a wrong index, argument length or a
// position outside 0..positions-1.
bool ReadPosition(const jx::ClassifiedReply& reply, int count, int positions, int* index,
                  int* position) {
  *index = IndexOf(reply.channel, count);
  if (*index < 0 || reply.argument.size() != 2)
    return false;
  *position = jx::LenientNumber(reply.argument);
  return *position >= 0 && *position < positions;
}

}  // namespace

void ApplyDeskReply(const jx::ClassifiedReply& reply, DeskControls& controls) {
  int index = 0;
  int position = 0;
  bool muted = false;
  switch (reply.code) {
    case jx::CommandCode::CEI:
      if (ReadMute(reply, &index, &muted))
        controls.SetInputMute(index, muted);
      break;
    case jx::CommandCode::CEO:
      if (ReadMute(reply, &index, &muted))
        controls.SetOutputMute(index, muted);
      break;
    case jx::CommandCode::CVI:
      if (ReadPosition(reply, kStrips, kLevelPositions, &index, &position))
        controls.SetInputLevel(index, position);
      break;
    case jx::CommandCode::CVO:
      if (ReadPosition(reply, kStrips, kLevelPositions, &index, &position))
        controls.SetOutputLevel(index, position);
      break;
    case jx::CommandCode::CEE:
      controls.SetBypass(reply.channel == '0');
      break;
    case jx::CommandCode::CEQ:
      if (ReadPosition(reply, kBands, kTonePositions, &index, &position))
        controls.SetBand(index, position);
      break;
    default:
      break;
  }
}

}  // namespace jx::desk
