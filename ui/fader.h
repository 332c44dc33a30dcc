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

 signals:
  void Moved(int position);

 private:
  ValueText m_valueText;
};

// Makes screen readers see every Fader with its value text. Called once per application;
// harmless when repeated.
void InstallFaderAccessibility();

}  // namespace jxui
