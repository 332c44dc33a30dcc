#include "fader.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyleOptionSlider>

namespace jxui {

Fader::Fader(QWidget* parent) : QSlider(Qt::Vertical, parent) {
  // The top is position 0, and the keys move the knob the way their arrows point.
  setInvertedAppearance(true);
  setInvertedControls(true);
  setTracking(true);
  // actionTriggered comes before the value follows, with sliderPosition already the new one.
  connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
    if (action != SliderNoAction) {
      emit Moved(sliderPosition());
    }
  });
  // The end of a drag repeats the final position.
  connect(this, &QAbstractSlider::sliderReleased, this, [this] { emit Moved(sliderPosition()); });
  // Screen readers on the desktop's accessibility bus get a slider's number only; its words
  // ("-20 dB") travel in the description, which follows every change of the value.
  connect(this, &QAbstractSlider::valueChanged, this, [this] { UpdateDescription(); });
}

void Fader::SetValueText(ValueText text) {
  m_valueText = std::move(text);
  UpdateDescription();
}

void Fader::SetNote(const QString& note) {
  if (note != m_note) {
    m_note = note;
    UpdateDescription();
  }
}

void Fader::UpdateDescription() {
  const QString text = ValueTextOf(value());
  setAccessibleDescription(m_note.isEmpty() ? text : text + QStringLiteral(", ") + m_note);
}

void Fader::SetFillOrigin(int position) {
  m_fillOrigin = position;
  update();
}

void Fader::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  QStyleOptionSlider option;
  initStyleOption(&option);
  QStyle* const look = style();

  // The styles fill from the minimum's end, which is the top here (0 dB). Their groove is
  // drawn with the knob put at that end, where their fill is empty, and the fill is ours.
  QStyleOptionSlider groove = option;
  groove.subControls = QStyle::SC_SliderGroove;
  if (tickPosition() != NoTicks) {
    groove.subControls |= QStyle::SC_SliderTickmarks;
  }
  groove.activeSubControls = QStyle::SC_None;
  groove.sliderPosition = minimum();
  groove.sliderValue = minimum();
  look->drawComplexControl(QStyle::CC_Slider, &groove, &painter, this);

  const QRect track =
      look->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect knob =
      look->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  int from = track.bottom();
  if (m_fillOrigin >= minimum() && m_fillOrigin < maximum()) {
    QStyleOptionSlider rest = option;
    rest.sliderPosition = m_fillOrigin;
    from =
        look->subControlRect(QStyle::CC_Slider, &rest, QStyle::SC_SliderHandle, this).center().y();
  }
  const int to = knob.center().y();
  if (from != to) {
    // As wide as the track less its edge, the way the styles fill it.
    const QRect fill = QRect(QPoint(track.left() + 1, std::min(from, to)),
                             QPoint(track.right() - 1, std::max(from, to)));
    QColor colour =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight);
    painter.fillRect(fill, colour);
  }

  QStyleOptionSlider handle = option;
  handle.subControls = QStyle::SC_SliderHandle;
  look->drawComplexControl(QStyle::CC_Slider, &handle, &painter, this);
}

QString Fader::ValueTextOf(int position) const {
  return m_valueText ? m_valueText(position) : QString::number(position);
}

void Fader::SetByOperator(int position) {
  position = std::clamp(position, minimum(), maximum());
  setValue(position);
  emit Moved(position);
}

namespace {

class FaderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit FaderAccessible(Fader* fader) : QAccessibleWidget(fader, QAccessible::Slider) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) {
      return static_cast<QAccessibleValueInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) {
      return fader()->ValueTextOf(fader()->value());
    }
    return QAccessibleWidget::text(t);
  }

  QVariant currentValue() const override { return fader()->value(); }
  void setCurrentValue(const QVariant& value) override { fader()->SetByOperator(value.toInt()); }
  QVariant maximumValue() const override { return fader()->maximum(); }
  QVariant minimumValue() const override { return fader()->minimum(); }
  QVariant minimumStepSize() const override { return fader()->singleStep(); }

 private:
  Fader* fader() const { return static_cast<Fader*>(widget()); }
};

QAccessibleInterface* FaderFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("jxui::Fader") && object != nullptr && object->isWidgetType()) {
    if (auto* fader = qobject_cast<Fader*>(object)) {
      return new FaderAccessible(fader);
    }
  }
  return nullptr;
}

}  // namespace

void InstallFaderAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(FaderFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace jxui
