// The console window's controls as a template: every control with its identifier, kind, text
// and rectangle in dialog units, in keyboard focus order (inputs 1 to 6, tone controls,
// outputs 1 to 6, then the status area and the hidden diagnostics).
#pragma once

#include <span>

#include "control_template.h"

namespace korvane {

std::span<const jxui::ControlTemplate> ConsoleTemplate();

}  // namespace korvane
