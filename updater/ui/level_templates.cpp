/*
 * Defines the control tables of the unused level pages, in dialog units, and hands each out as a
 * span over a static array, so a page built from it keeps a view that never dangles. Strips sit 34
 * units apart: the sixth frame starts at 5 + 5 × 34 = 175 and ends at 175 + 29 = 204, inside the
 * 210-unit page width. Bands sit 40 units apart: the fifth starts at 8 + 4 × 40 = 168 and ends at
 * 201. The tallest parts end at 10 + 135 = 145 and 131 + 14 = 145, under the 154-unit height. The
 * slider ids 1055, 1058, 1060, 1062 and 1064 appear in both tables.
 */
#include "level_templates.h"

namespace jx {

namespace {

using jxui::ControlKind;
using jxui::ControlTemplate;

// Strip n: frame, label, the greyed "-72", fader, mute box.
const ControlTemplate kChannelStrips[] = {
    {ControlTemplate::kNoId, ControlKind::GroupBox, "", 5, 10, 29, 135},
    {ControlTemplate::kNoId, ControlKind::Text, "  One  ", 9, 10, 24, 8, jxui::kAlignLeft},
    {ControlTemplate::kNoId, ControlKind::Text, "-72", 14, 21, 12, 8, jxui::kAlignLeft | jxui::kDisabled},
    {1055, ControlKind::Slider, "", 12, 29, 18, 99, 0, "Level One"},
    {1057, ControlKind::CheckBox, "1", 16, 131, 8, 10, 0, "Mute One"},
    {ControlTemplate::kNoId, ControlKind::GroupBox, "", 39, 10, 29, 135},
    {ControlTemplate::kNoId, ControlKind::Text, "  Two  ", 43, 10, 24, 8, jxui::kAlignLeft},
    {ControlTemplate::kNoId, ControlKind::Text, "-72", 48, 21, 12, 8, jxui::kAlignLeft | jxui::kDisabled},
    {1058, ControlKind::Slider, "", 45, 29, 18, 99, 0, "Level Two"},
    {1059, ControlKind::CheckBox, "", 49, 131, 8, 10, 0, "Mute Two"},
    {ControlTemplate::kNoId, ControlKind::GroupBox, "", 73, 10, 29, 135},
    {ControlTemplate::kNoId, ControlKind::Text, " Three ", 77, 10, 24, 8, jxui::kAlignLeft},
    {ControlTemplate::kNoId, ControlKind::Text, "-72", 82, 21, 12, 8, jxui::kAlignLeft | jxui::kDisabled},
    {1060, ControlKind::Slider, "", 80, 29, 18, 99, 0, "Level Three"},
    {1061, ControlKind::CheckBox, "", 84, 131, 8, 10, 0, "Mute Three"},
    {ControlTemplate::kNoId, ControlKind::GroupBox, "", 107, 10, 29, 135},
    {ControlTemplate::kNoId, ControlKind::Text, "  Four  ", 111, 10, 24, 8, jxui::kAlignLeft},
    {ControlTemplate::kNoId, ControlKind::Text, "-72", 116, 21, 12, 8, jxui::kAlignLeft | jxui::kDisabled},
    {1062, ControlKind::Slider, "", 113, 29, 18, 99, 0, "Level Four"},
    {1063, ControlKind::CheckBox, "", 117, 131, 8, 10, 0, "Mute Four"},
    {ControlTemplate::kNoId, ControlKind::GroupBox, "", 141, 10, 29, 135},
    {ControlTemplate::kNoId, ControlKind::Text, "  Five  ", 146, 10, 24, 8, jxui::kAlignLeft},
    {ControlTemplate::kNoId, ControlKind::Text, "-72", 150, 21, 12, 8, jxui::kAlignLeft | jxui::kDisabled},
    {1064, ControlKind::Slider, "", 147, 29, 18, 99, 0, "Level Five"},
    {1065, ControlKind::CheckBox, "", 151, 131, 8, 10, 0, "Mute Five"},
    {ControlTemplate::kNoId, ControlKind::GroupBox, "", 175, 10, 29, 135},
    {ControlTemplate::kNoId, ControlKind::Text, "  Six  ", 181, 10, 24, 8, jxui::kAlignLeft},
    {ControlTemplate::kNoId, ControlKind::Text, "-72", 184, 21, 12, 8, jxui::kAlignLeft | jxui::kDisabled},
    {1066, ControlKind::Slider, "", 181, 29, 18, 99, 0, "Level Six"},
    {1067, ControlKind::CheckBox, "", 185, 131, 8, 10, 0, "Mute Six"},
};

// Band n: frame, label, fader with tick marks; then Bypass and Reset.
const ControlTemplate kToneBands[] = {
    {ControlTemplate::kNoId, ControlKind::GroupBox, "", 8, 8, 33, 118},
    {ControlTemplate::kNoId, ControlKind::Text, " 250 Hz ", 11, 8, 28, 8, jxui::kAlignLeft},
    {1055, ControlKind::Slider, "", 10, 19, 28, 99, jxui::kTicksBothSides, "250 Hz"},
    {ControlTemplate::kNoId, ControlKind::GroupBox, "", 48, 8, 33, 118},
    {ControlTemplate::kNoId, ControlKind::Text, " 500 Hz", 51, 8, 28, 8, jxui::kAlignLeft},
    {1058, ControlKind::Slider, "", 50, 19, 28, 99, jxui::kTicksBothSides, "500 Hz"},
    {ControlTemplate::kNoId, ControlKind::GroupBox, "", 88, 8, 33, 118},
    {ControlTemplate::kNoId, ControlKind::Text, " 1 kHz ", 94, 8, 28, 8, jxui::kAlignLeft},
    {1060, ControlKind::Slider, "", 90, 19, 28, 99, jxui::kTicksBothSides, "1 kHz"},
    {ControlTemplate::kNoId, ControlKind::GroupBox, "", 128, 8, 33, 118},
    {ControlTemplate::kNoId, ControlKind::Text, " 4 kHz", 134, 8, 28, 8, jxui::kAlignLeft},
    {1062, ControlKind::Slider, "", 130, 19, 28, 99, jxui::kTicksBothSides, "4 kHz"},
    {ControlTemplate::kNoId, ControlKind::GroupBox, "", 168, 8, 33, 118},
    {ControlTemplate::kNoId, ControlKind::Text, " 8 kHz", 174, 8, 28, 8, jxui::kAlignLeft},
    {1064, ControlKind::Slider, "", 170, 19, 28, 99, jxui::kTicksBothSides, "8 kHz"},
    {1038, ControlKind::CheckBox, "Bypass", 13, 134, 39, 10, 0, "Bypass"},
    {1039, ControlKind::PushButton, "&Reset", 159, 131, 42, 14, 0, "Reset"},
};

}  // namespace

// The Output page builds its window from these 30 entries, five for each of the six strips. Each
// page keeps its own TemplateControls, so a lookup by id searches only the window built from this
// table, even where another table uses the same id. Moving a strip means changing every x in its
// group of five, or it leaves its frame.
std::span<const jxui::ControlTemplate> ChannelStripsTemplate() {
  return kChannelStrips;
}

// The Mixer page builds its window from these 17 entries: three for each of the five bands, then
// Bypass and Reset. The Reset button's bottom edge, at 145 units, sets the lowest point of this
// layout. The sliders carry tick marks on both sides, which the channel strips do not.
std::span<const jxui::ControlTemplate> ToneBandsTemplate() {
  return kToneBands;
}

}  // namespace jx
