/*
 * Builds a model's layout by filling captions and visibility into default StripLayouts, which
 * start shown with no caption.
 */
#include "strip_layout.h"

namespace jx::desk {

StripLayouts ModelStripLayout(std::string_view model) {
  const bool kt260 = model == "KT260";
  const bool networkInput = kt260 || model == "KT235";
  StripLayouts layout;
  layout.inputs[0].caption = "WBN700 Input";
  // Strips 1..4 are captioned from one: strip 1 is "Input 2 (TRS)", strip 4 "Input 5 (TRS)".
  for (int strip = 1; strip < 5; ++strip) {
    layout.inputs[strip].caption = "Input " + std::to_string(strip + 1) + " (TRS)";
  }
  if (networkInput) {
    layout.inputs[5].caption = "Input 6 (Network)";
  } else {
    layout.inputs[5].shown = false;
  }
  // The KT260 drives both speaker pairs from its first output.
  layout.outputs[0].caption = kt260 ? "Speaker A & B" : "Speaker A";
  layout.outputs[1].shown = !kt260;
  // Output 6 is hidden for every model.
  layout.outputs[5].shown = false;
  return layout;
}

}  // namespace jx::desk
