/*
 * Builds the Output page from the channel-strip table at the shared level-page size.
 */
#include "output_page.h"

#include "level_templates.h"
#include "updater_ids.h"

namespace jx {

CJX740PropPageOutput::CJX740PropPageOutput()
    : PropertyPage(ids::kOutputPage, QStringLiteral("Output"), ChannelStripsTemplate(), kLevelPageSize) {}

}  // namespace jx
