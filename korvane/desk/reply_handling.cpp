#include "reply_handling.h"

#include <climits>

#include "desk_tables.h"
#include "firmware_date.h"

namespace korvane {

using namespace jx::amplifier;

using namespace jx::desk;

namespace {

using jx::CommandCode;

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

void StoreIdentity(char item, std::string_view value, PortInfo& record) {
  switch (item) {
    case '1':
      SetText(record.banner, value);
      break;
    case '2':
      SetText(record.hardwareModel, value);
      break;
    case '3':
      SetText(record.hardwareRevision, value);
      break;
    case '4':
      SetText(record.modelName, value);
      break;
    case '5':
      SetText(record.firmwareVersion, value);
      break;
    case '6':
      SetText(record.firmwareDate, value);
      // From the stored text, so that the stamp always agrees with the date on record.
      ReadFirmwareDate(Text(record.firmwareDate), &record.firmwareStamp);
      break;
    case '7':
      SetText(record.firmwareTime, value);
      break;
    default:
      break;
  }
}

}  // namespace

bool ApplyReply(const jx::ClassifiedReply& reply, DeskControls& controls, PortInfo* connected) {
  int index = 0;
  int position = 0;
  bool muted = false;
  switch (reply.code) {
    case CommandCode::CEI:
      if (ReadMute(reply, &index, &muted))
        controls.SetInputMute(index, muted);
      return false;
    case CommandCode::CEO:
      if (ReadMute(reply, &index, &muted))
        controls.SetOutputMute(index, muted);
      return false;
    case CommandCode::CVI:
      if (ReadPosition(reply, kStrips, kLevelPositions, &index, &position))
        controls.SetInputLevel(index, position);
      return false;
    case CommandCode::CVO:
      if (ReadPosition(reply, kStrips, kLevelPositions, &index, &position))
        controls.SetOutputLevel(index, position);
      return false;
    case CommandCode::CEE:
      controls.SetBypass(reply.channel == '0');
      return false;
    case CommandCode::CEQ:
      if (ReadPosition(reply, kBands, kTonePositions, &index, &position))
        controls.SetBand(index, position);
      return false;
    case CommandCode::QDI:
      if (connected == nullptr)
        return false;
      StoreIdentity(reply.channel, reply.argument, *connected);
      return true;
    default:
      return false;
  }
}

}  // namespace korvane
