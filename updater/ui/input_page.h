// The Input page: the input strips of a mixing desk, laid out but without function. The sheet
// constructs it and destroys it with itself and never shows it.
#pragma once

#include "property_page.h"

namespace jx {

class CJX740PropPageInput : public PropertyPage {
  Q_OBJECT

 public:
  CJX740PropPageInput();
};

}  // namespace jx
