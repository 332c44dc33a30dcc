/*
 * Builds Qt widgets from a table of control templates. Make picks a widget class for each kind and
 * sets its look from the style bits. The TemplateControls constructor then places each widget at
 * its rectangle, turned from dialog units into pixels and shifted by `origin`, widens text labels
 * marked to fit their text, and applies accessibility texts and the hidden and disabled flags. It
 * also chains the tab order in table order. Widgets with an id can be found through Control, and
 * the parent widget owns every widget made.
 */
#include "control_template.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "fader.h"

namespace jxui {

namespace {

// The vertical part is top or centred; for the horizontal part, centre wins over right, then left
// is the default. kAlignRight|kAlignTop gives AlignRight|AlignTop.
Qt::Alignment AlignmentOf(unsigned style) {
  const Qt::Alignment vertical = (style & kAlignTop) != 0 ? Qt::AlignTop : Qt::AlignVCenter;
  if ((style & kAlignCenter) != 0) {
    return Qt::AlignHCenter | vertical;
  }
  if ((style & kAlignRight) != 0) {
    return Qt::AlignRight | vertical;
  }
  return Qt::AlignLeft | vertical;
}

QWidget* Make(QWidget* parent, const ControlTemplate& control) {
  const QString text = QString::fromUtf8(control.text);
  switch (control.kind) {
    case ControlKind::GroupBox:
      // The caption goes through LiteralCaption, so an '&' in it is shown rather than taken as a
      // shortcut marker.
      return new QGroupBox(LiteralCaption(text), parent);
    case ControlKind::Slider: {
      auto* fader = new Fader(parent);
      fader->setTickPosition((control.style & kTicksBothSides) != 0 ? QSlider::TicksBothSides
                                                                    : QSlider::NoTicks);
      // Ticks, when shown, mark every step of the fader.
      fader->setTickInterval(1);
      return fader;
    }
    case ControlKind::CheckBox:
      return new QCheckBox(text, parent);
    case ControlKind::PushButton: {
      auto* button = new QPushButton(text, parent);
      // Only the template's default button is pressed by Enter.
      const bool isDefault = (control.style & kDefaultButton) != 0;
      // Without this line, a button that has the focus would become the one Enter presses.
      button->setAutoDefault(false);
      button->setDefault(isDefault);
      return button;
    }
    case ControlKind::Picture: {
      auto* picture = new QLabel(parent);
      // The picture is stretched to the geometry given later.
      picture->setScaledContents(true);
      return picture;
    }
    case ControlKind::Progress: {
      auto* progress = new QProgressBar(parent);
      progress->setTextVisible(false);
      return progress;
    }
    case ControlKind::Edit: {
      auto* edit = new QPlainTextEdit(parent);
      edit->setLineWrapMode(QPlainTextEdit::NoWrap);
      // A vertical scroll bar only; long lines scroll sideways with the caret.
      edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      // In a window of controls Tab moves to the next one, as in any dialog.
      edit->setTabChangesFocus(true);
      edit->setReadOnly((control.style & kReadOnly) != 0);
      return edit;
    }
    // Text kinds leave the switch and become the plain label built below it.
    case ControlKind::Text:
      break;
  }
  auto* label = new QLabel(parent);
  // Texts may come from a device: never rich text.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setAlignment(AlignmentOf(control.style));
  // When both border bits are set, the sunken border wins.
  if ((control.style & kSunkenBorder) != 0) {
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  } else if ((control.style & kThinBorder) != 0) {
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
  }
  return label;
}

}  // namespace

TemplateControls::TemplateControls(QWidget* parent, std::span<const ControlTemplate> controls,
                                   const DialogUnits& units, QPoint origin) {
  // This runs before the loop, which may create faders.
  InstallFaderAccessibility();
  QWidget* previousFocus = nullptr;
  for (const ControlTemplate& control : controls) {
    QWidget* widget = Make(parent, control);
    // Controls with kNoId are never put in m_byId; with a repeated id, the later widget replaces
    // the earlier one.
    if (control.id != ControlTemplate::kNoId) {
      widget->setObjectName(QString::number(control.id));
      m_byId[control.id] = widget;
    }
    QRect rectangle = units.ToPixels(QRect(control.x, control.y, control.width, control.height))
                          .translated(origin);
    // Only text labels are widened. A rectangle 80 px wide whose text wants 95 px is 15 px short:
    // a right-aligned label grows 15 px to the left and keeps its right edge, and any other label
    // grows 15 px to the right.
    if ((control.style & kFitText) != 0 && control.kind == ControlKind::Text) {
      const int missing = widget->sizeHint().width() - rectangle.width();
      if (missing > 0) {
        if ((control.style & kAlignRight) != 0) {
          rectangle.setLeft(rectangle.left() - missing);
        } else {
          rectangle.setRight(rectangle.right() + missing);
        }
      }
    }
    widget->setGeometry(rectangle);
    if (control.accessibleName != nullptr) {
      widget->setAccessibleName(QString::fromUtf8(control.accessibleName));
    }
    if (control.accessibleDescription != nullptr) {
      widget->setAccessibleDescription(QString::fromUtf8(control.accessibleDescription));
    }
    if ((control.style & kHidden) != 0) {
      widget->hide();
    }
    if ((control.style & kDisabled) != 0) {
      widget->setEnabled(false);
    }
    // Widgets that take no focus stay out of the tab chain; the others follow one another in table
    // order.
    if (widget->focusPolicy() != Qt::NoFocus) {
      if (previousFocus != nullptr) {
        QWidget::setTabOrder(previousFocus, widget);
      }
      previousFocus = widget;
    }
    m_all.push_back(widget);
  }
}

// Gives null for an id that is not in the table, and for kNoId.
QWidget* TemplateControls::Control(int id) const {
  const auto it = m_byId.find(id);
  return it == m_byId.end() ? nullptr : it->second;
}

// Doubles every '&' so that Qt shows it literally: "A&B" becomes "A&&B".
QString LiteralCaption(const QString& text) {
  QString caption = text;
  return caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace jxui
