// The Mixer page: the tone bands of a mixing desk, laid out but without function. The sheet
// constructs it and destroys it with itself and never shows it.
#pragma once

#include "property_page.h"

namespace jx {

class CJX740PropPageMixer : public PropertyPage {
  Q_OBJECT

 public:
  CJX740PropPageMixer();
};

}  // namespace jx
