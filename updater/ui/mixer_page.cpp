/*
 * Builds the Mixer page from the tone-band table at the shared level-page size.
 */
#include "mixer_page.h"

#include "level_templates.h"
#include "updater_ids.h"

namespace jx {

CJX740PropPageMixer::CJX740PropPageMixer()
    : PropertyPage(ids::kMixerPage, QStringLiteral("Mixer"), ToneBandsTemplate(), kLevelPageSize) {}

}  // namespace jx
