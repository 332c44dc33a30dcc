#include "fader.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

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
  connect(this, &QAbstractSlider::valueChanged, this,
          [this](int position) { setAccessibleDescription(ValueTextOf(position)); });
}

void Fader::SetValueText(ValueText text) {
  m_valueText = std::move(text);
  setAccessibleDescription(ValueTextOf(value()));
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
