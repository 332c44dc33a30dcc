// The console window's controls, found by identifier, and the desk state they hold: a fader's
// position is the level, a box's tick the mute or bypass. Setting them here sends nothing.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "control_template.h"
#include "desk_controls.h"
#include "fader.h"

namespace korvane {

class ConsoleView : public jx::desk::DeskControls {
 public:
  // Makes the controls in `window`, placed at `origin` (below the menu bar).
  ConsoleView(QWidget* window, const jxui::DialogUnits& units, QPoint origin);

  jxui::Fader* InputFader(int strip) const;
  jxui::Fader* OutputFader(int strip) const;
  jxui::Fader* BandFader(int band) const;
  QCheckBox* InputMute(int strip) const;
  QCheckBox* OutputMute(int strip) const;
  QCheckBox* Bypass() const;
  QPushButton* Reset() const;
  QLabel* InputLevelText(int strip) const;
  QLabel* OutputLevelText(int strip) const;
  // "dB" beside the level box.
  QLabel* InputUnit(int strip) const;
  QLabel* OutputUnit(int strip) const;
  QGroupBox* InputGroup(int strip) const;
  QGroupBox* OutputGroup(int strip) const;
  QLabel* Text(int id) const;
  QWidget* Control(int id) const { return m_controls.Control(id); }
  const std::vector<QWidget*>& All() const { return m_controls.All(); }

  // Shows or hides, and enables or disables, the controls of a strip.
  void ShowInputStrip(int strip, bool shown);
  void ShowOutputStrip(int strip, bool shown);

  // DeskControls: what replies (and later loaded files) do to the desk.
  void SetInputLevel(int strip, int position) override;
  void SetOutputLevel(int strip, int position) override;
  void SetInputMute(int strip, bool muted) override;
  void SetOutputMute(int strip, bool muted) override;
  void SetBypass(bool bypassed) override;
  void SetBand(int band, int position) override;

 private:
  void ShowStrip(int base, int unit, int strip, bool shown);

  jxui::TemplateControls m_controls;
};

}  // namespace korvane
