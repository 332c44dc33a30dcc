// An amplifier's identity: its answers to the "$QDI" items, one text per item. The console's
// scan, jx740-ctl and both updaters read it into this one type; each program cuts the texts to
// what its own reading allows (the console's port list to its field sizes, the updaters to the
// reply size of their queries), so two programs may hold a long text cut at different lengths.
#pragma once

#include <string>
#include <string_view>

namespace jx::amplifier {

struct Identity {
  std::string banner;            // item 1
  std::string hardwareModel;     // item 2
  std::string hardwareRevision;  // item 3
  std::string modelName;         // item 4
  std::string firmwareVersion;   // item 5
  std::string firmwareDate;      // item 6, as the amplifier gives it ("Jun  2 2019")
  std::string firmwareTime;      // item 7

  // The text of item `item` ('1'..'7'); null for any other item.
  std::string* Item(char item);
  const std::string* Item(char item) const;
};

}  // namespace jx::amplifier
