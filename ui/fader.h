// A vertical fader with position 0 at the top. Every step the operator makes (a drag step, an
// arrow or page key, the wheel, the end of a drag, a value set by a screen reader or another
// assistive tool) is reported through Moved with the new position; a position set by the
// program (setValue) is not.
#pragma once

#include <QSlider>
#include <functional>

namespace jxui {

class Fader : public QSlider {
  Q_OBJECT

 public:
  // How a position reads aloud ("-20 dB").
  using ValueText = std::function<QString(int position)>;

  explicit Fader(QWidget* parent = nullptr);

  // Also sets the accessible description to the text of the position, kept up to date.
  void SetValueText(ValueText text);
  QString ValueTextOf(int position) const;

  // What an assistive tool does when it sets the value: the operator's move.
  void SetByOperator(int position);

  // Where the coloured fill starts; it runs from there to the knob. The maximum (the
  // default) is the bottom end, so that more colour means louder; a tone band fills from
  // its flat position in the middle.
  void SetFillOrigin(int position);
  int FillOrigin() const { return m_fillOrigin; }

  // A word on the state of the fader's value ("not confirmed by the amplifier") that the
  // accessible description carries after the value's text; empty for none.
  void SetNote(const QString& note);

 signals:
  void Moved(int position);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void UpdateDescription();

  ValueText m_valueText;
  QString m_note;
  int m_fillOrigin = -1;  // -1: the maximum
};

// Makes screen readers see every Fader with its value text. Called once per application;
// harmless when repeated.
void InstallFaderAccessibility();

}  // namespace jxui
