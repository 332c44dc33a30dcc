#include "port_info.h"

#include "firmware_date.h"

namespace jx::amplifier {

void SetText(std::string& text, std::string_view value, std::size_t maxLength) {
  value = value.substr(0, maxLength);
  // A NUL ended the text of a fixed field; the stored text ends there too, so that it reads
  // the same as it always did.
  text.assign(value.substr(0, value.find('\0')));
}

void StoreIdentity(char item, std::string_view value, PortInfo& record) {
  std::string* text = record.identity.Item(item);
  if (text == nullptr) {
    return;
  }
  SetText(*text, value, PortInfo::MaxLength(item));
  if (item == '6') {
    // From the stored text, so that the stamp always agrees with the date on record.
    ReadFirmwareDate(record.identity.firmwareDate, &record.firmwareStamp);
  }
}

}  // namespace jx::amplifier
