// The templates of the level pages: six channel strips (Input and Output) and five tone bands
// with Bypass and Reset (Mixer). The sheet keeps these pages but never shows them.
#pragma once

#include <QSize>
#include <span>

#include "control_template.h"

namespace jx {

std::span<const jxui::ControlTemplate> ChannelStripsTemplate();
std::span<const jxui::ControlTemplate> ToneBandsTemplate();

// Both layouts measure 210 x 154 dialog units.
inline constexpr QSize kLevelPageSize{210, 154};

}  // namespace jx
