// The Output page: the output strips of a mixing desk, laid out but without function. The sheet
// constructs it and destroys it with itself and never shows it.
#pragma once

#include "property_page.h"

namespace jx {

class CJX740PropPageOutput : public PropertyPage {
  Q_OBJECT

 public:
  CJX740PropPageOutput();
};

}  // namespace jx
