// A window template held as data: each control's identifier, kind, text, rectangle in dialog
// units and style, and what a screen reader calls it. TemplateControls makes the widgets.
#pragma once

#include <QPoint>
#include <QWidget>
#include <map>
#include <span>
#include <vector>

#include "dialog_units.h"

namespace jxui {

enum class ControlKind {
  GroupBox,    // frame with a caption
  Slider,      // vertical Fader
  Text,        // static text (QLabel, plain text)
  CheckBox,    // check box that toggles itself
  PushButton,  // never a default button unless kDefaultButton
  Picture,     // an image scaled to the rectangle (the caller sets its pixmap)
  Progress,    // horizontal progress bar
  Edit,        // multi-line plain text box: no wrapping, vertical scroll bar, Tab leaves it
};

// Style flags of a control.
enum Style : unsigned {
  kAlignLeft = 1u << 0,
  kAlignCenter = 1u << 1,
  kAlignRight = 1u << 2,
  kSunkenBorder = 1u << 3,  // static text in a sunken frame
  kThinBorder = 1u << 4,    // static text in a plain frame
  kTicksBothSides = 1u << 5,
  kHidden = 1u << 6,         // not shown at first
  kDefaultButton = 1u << 7,  // the button Enter presses
  kDisabled = 1u << 8,       // disabled at first
  // A text whose template text is wider, in the dialog font, than its rectangle (a font with
  // wider letters than the template was drawn for) grows to fit it: to the left when
  // right-aligned, to the right otherwise.
  kFitText = 1u << 9,
  kReadOnly = 1u << 10,  // an edit box the user cannot change
  // A text of more than one line drawn from its top, so that a second line appearing does not
  // move the first.
  kAlignTop = 1u << 11,
};

struct ControlTemplate {
  static constexpr int kNoId = -1;

  int id = kNoId;  // the object name; controls without one have none
  ControlKind kind = ControlKind::Text;
  const char* text = "";
  int x = 0;  // dialog units
  int y = 0;
  int width = 0;
  int height = 0;
  unsigned style = 0;
  // What a screen reader calls the control. Null for a text, whose own text is its name.
  const char* accessibleName = nullptr;
  // A role word for a text whose content is its name (null: none).
  const char* accessibleDescription = nullptr;
};

// The widgets of a template, children of one parent, placed from dialog units at `origin`
// (pixels) and chained in the template's order for keyboard focus.
class TemplateControls {
 public:
  TemplateControls(QWidget* parent, std::span<const ControlTemplate> controls,
                   const DialogUnits& units, QPoint origin);

  // The control with identifier `id`, or null.
  QWidget* Control(int id) const;
  template <typename T>
  T* As(int id) const {
    return qobject_cast<T*>(Control(id));
  }
  // Every control made, in the template's order.
  const std::vector<QWidget*>& All() const { return m_all; }

 private:
  std::map<int, QWidget*> m_byId;
  std::vector<QWidget*> m_all;
};

// A group box's caption: its ampersands are shown as they are, not taken for shortcuts.
QString LiteralCaption(const QString& text);

}  // namespace jxui
