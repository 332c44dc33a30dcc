/*
 * Builds, once per process, the console window's control list: six input strips, the tone block,
 * six output strips, the status area and the hidden diagnostics. Each entry is a ControlTemplate
 * with an id, kind, text, rectangle in dialog units, flags and optional names. Builder appends the
 * entries in focus order and keeps every composed name such as "Input 3 level" in its own deque.
 * Because the builder is a function-local static, the const char* pointers stored in the templates
 * stay valid while the program runs. A strip's controls take ids at offsets 0, 10, 20, 30 and 40
 * from its group id, and ConsoleView::ShowStrip relies on that layout.
 */
#include "console_template.h"

#include <deque>
#include <string>
#include <vector>

#include "console_ids.h"

namespace korvane {

namespace {

using jxui::ControlKind;
using jxui::ControlTemplate;

// Strip tops step by 55 units. Output strips use the same tops, shifted kOutputOffset units to the
// right.
constexpr int kStripTops[6] = {5, 60, 115, 170, 225, 280};
constexpr int kOutputOffset = 365;
// Captions carry a space on each side, like the tone group's " Tone Controls ".
constexpr const char* kInputCaptions[6] = {" Input 1 ", " Input 2 ", " Input 3 ",
                                           " Input 4 ", " Input 5 ", " IP Audio In "};
constexpr const char* kOutputCaptions[6] = {" Speaker A ",      " Speaker B ", " Remote Cntrl 1 ",
                                            " Remote Cntrl 2 ", " Line Out ",  " IP Audio Out "};
constexpr const char* kBandTexts[5] = {"250", "500", "1K", "4K", "8K"};
constexpr const char* kBandNames[5] = {"250 Hz band", "500 Hz band", "1 kHz band", "4 kHz band",
                                       "8 kHz band"};

class Builder {
 public:
  // Keeps a text alive as long as the template.
  const char* Keep(std::string text) { return m_texts.emplace_back(std::move(text)).c_str(); }

  // n runs from 0 to 5 and indexes the top and caption tables. Example: output strip n == 2 gets x
  // 365, a group top of 114 instead of 115, a fader at 122, and ids kOutputGroup + 2, 12, 22, 32
  // and 42.
  void Strip(bool input, int n) {
    const int x = input ? 0 : kOutputOffset;
    const int y0 = kStripTops[n];
    // Gives names such as "Output 3 mute"; n is zero-based, the names start at 1.
    const std::string who = std::string(input ? "Input " : "Output ") + std::to_string(n + 1);
    const int base = input ? ids::kInputGroup : ids::kOutputGroup;

    // The template's one-unit exceptions.
    const int groupTop = !input && n == 2 ? 114 : y0;
    const int faderTop = input && n == 3 ? 176 : y0 + 7;
    const int faderHeight = input && n == 3 ? 41 : 40;
    const int labelHeight = !input && n == 1 ? 10 : 12;

    // The group box is 85 by 50 units from x + 5; the strip's other controls sit inside it at
    // offsets from y0.
    Add({base + n, ControlKind::GroupBox, input ? kInputCaptions[n] : kOutputCaptions[n], x + 5,
         groupTop, 85, 50, 0, Keep(who + " strip")});
    Add({base + 10 + n, ControlKind::Slider, "", x + 10, faderTop, 17, faderHeight, 0,
         Keep(who + " level")});
    Add({base + 20 + n, ControlKind::Text, "Level", x + 30, y0 + 15, 20, labelHeight,
         jxui::kAlignRight});
    // 21 units: "-72" fits with room to spare, and the unit fits beside the box within the
    // frame.
    Add({base + 30 + n, ControlKind::Text, "-10", x + 55, y0 + 15, 21, 12,
         jxui::kAlignCenter | jxui::kSunkenBorder, nullptr, Keep(who + " level in dB")});
    Add({base + 40 + n, ControlKind::CheckBox, "Mute", x + 45, y0 + 35, 35, 10, 0,
         Keep(who + " mute")});
    // The level box's unit beside it, outside the box, so that the value keeps the whole box.
    Add({(input ? ids::kInputUnit : ids::kOutputUnit) + n, ControlKind::Text, "dB", x + 78, y0 + 15,
         11, 12, jxui::kAlignLeft});
  }

  void Tone() {
    Add({ControlTemplate::kNoId, ControlKind::GroupBox, " Tone Controls ", 150, 115, 160, 105, 0,
         "Tone controls"});
    for (int band = 0; band < 5; ++band) {
      // Faders sit 30 units apart from x 155. The fifth, at x 275, is 25 wide and ends at 300,
      // inside the group's right edge at 310.
      Add({ids::kBandFader + band, ControlKind::Slider, "", 155 + 30 * band, 125,
           band == 4 ? 25 : 28, 55, jxui::kTicksBothSides, kBandNames[band]});
    }
    for (int band = 0; band < 5; ++band) {
      // Each label has its fader's x and width 30, so the text is centred under the slot.
      Add({ids::kBandLabel + band, ControlKind::Text, kBandTexts[band], 155 + 30 * band, 185, 30, 8,
           jxui::kAlignCenter});
    }
    Add({ids::kBypass, ControlKind::CheckBox, "Bypass", 160, 200, 39, 14, 0, "Bypass"});
    Add({ids::kReset, ControlKind::PushButton, "Reset", 260, 200, 40, 14, 0, "Reset"});
  }

  void StatusArea() {
    Add({ids::kStatus, ControlKind::Text, "No Device Connected", 140, 15, 170, 22,
         jxui::kAlignCenter | jxui::kAlignTop, nullptr, "Connection status"});
    Add({ids::kFirmwareLabel, ControlKind::Text, "Firmware:", 160, 40, 65, 12, jxui::kAlignRight});
    Add({ids::kFirmwareValue, ControlKind::Text, "", 230, 40, 75, 12, jxui::kAlignLeft, nullptr,
         "Firmware version"});
    Add({ids::kRevisionLabel, ControlKind::Text, "Hardware Rev:", 160, 55, 65, 12,
         jxui::kAlignRight});
    Add({ids::kRevisionValue, ControlKind::Text, "", 230, 55, 75, 12, jxui::kAlignLeft, nullptr,
         "Hardware revision"});
    // The unconfirmed-changes line starts hidden, below the revision row.
    Add({ids::kUnconfirmedChanges, ControlKind::Text, "", 140, 72, 170, 10,
         jxui::kAlignCenter | jxui::kHidden, nullptr, "Unconfirmed changes"});
  }

  // All four diagnostics controls start hidden. ConsoleReplies still writes the two boxes with ids
  // (last sent, last received) while they are hidden.
  void Diagnostics() {
    Add({ControlTemplate::kNoId, ControlKind::Text, "Last Command Sent:", 120, 295, 100, 8,
         jxui::kHidden});
    Add({ControlTemplate::kNoId, ControlKind::Text, "Last Command Received:", 240, 295, 100, 8,
         jxui::kHidden});
    Add({ids::kLastSent, ControlKind::Text, "", 120, 305, 100, 12,
         jxui::kHidden | jxui::kThinBorder | jxui::kAlignLeft});
    Add({ids::kLastReceived, ControlKind::Text, "", 240, 305, 100, 12,
         jxui::kHidden | jxui::kThinBorder | jxui::kAlignLeft});
  }

  // Moves the control list out; the names stay in m_texts, which the templates still point into.
  std::vector<ControlTemplate> Take() { return std::move(m_controls); }

 private:
  void Add(const ControlTemplate& control) { m_controls.push_back(control); }

  // Appending to a deque never relocates its existing elements. A short string keeps its
  // characters inside the string object, so a vector's reallocation would leave the stored c_str
  // pointers dangling.
  std::deque<std::string> m_texts;  // never moves its elements
  std::vector<ControlTemplate> m_controls;
};

}  // namespace

std::span<const ControlTemplate> ConsoleTemplate() {
  // Static so that it outlives the returned span: its m_texts backs the name pointers in every
  // template.
  static Builder builder;
  // The lambda runs only once, under C++'s thread-safe static initialisation. The order of calls
  // sets the focus order.
  static const std::vector<ControlTemplate> controls = [] {
    for (int n = 0; n < 6; ++n) {
      builder.Strip(true, n);
    }
    builder.Tone();
    for (int n = 0; n < 6; ++n) {
      builder.Strip(false, n);
    }
    builder.StatusArea();
    builder.Diagnostics();
    return builder.Take();
  }();
  return controls;
}

}  // namespace korvane
