/*
 * Builds the Input page from the channel strips template at the level page size.
 */
#include "input_page.h"

#include "level_templates.h"
#include "updater_ids.h"

namespace jx {

CJX740PropPageInput::CJX740PropPageInput()
    : PropertyPage(ids::kInputPage, QStringLiteral("Input"), ChannelStripsTemplate(), kLevelPageSize) {}

}  // namespace jx
