#include "port_info.h"

#include "firmware_date.h"

namespace jx::amplifier {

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

}  // namespace jx::amplifier
