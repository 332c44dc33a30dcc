/*
 * Creates the console's controls from ConsoleTemplate and gives the faders their ranges, page
 * steps and spoken value texts. Each control is then reached by its template id plus a strip or
 * band index. The DeskControls setters only move widgets; a widget that changes still emits its
 * own signal, such as valueChanged or toggled, to whatever is connected to it.
 */
#include "console_view.h"

#include "console_ids.h"
#include "console_template.h"
#include "desk_tables.h"

namespace korvane {

using namespace jx::desk;

namespace {

// The fader positions as a screen reader reads them.
QString LevelValueText(int position) {
  // A position outside the table is read as the bare number instead of indexing past the table's
  // end.
  if (position < 0 || position >= kLevelPositions) {
    return QString::number(position);
  }
  return QStringLiteral("%1 dB").arg(kLevelTable[static_cast<std::size_t>(position)]);
}

QString ToneValueText(int position) {
  if (position < 0 || position >= kTonePositions) {
    return QString::number(position);
  }
  // A position is a table index; the table gives the decibel value at that position.
  const int db = kToneTable[static_cast<std::size_t>(position)];
  if (db == 0) {
    return QStringLiteral("0 dB, flat");
  }
  // A cut is negated so that it reads as, for example, "6 dB cut" for a table value of -6, not "-6
  // dB cut".
  return db > 0 ? QStringLiteral("%1 dB boost").arg(db) : QStringLiteral("%1 dB cut").arg(-db);
}

}  // namespace

ConsoleView::ConsoleView(QWidget* window, const jxui::DialogUnits& units, QPoint origin)
    : m_controls(window, ConsoleTemplate(), units, origin) {
  for (int strip = 0; strip < kStrips; ++strip) {
    for (jxui::Fader* fader : {InputFader(strip), OutputFader(strip)}) {
      // The range covers every table index from 0 to kLevelPositions - 1, so a fader's value can
      // always index kLevelTable.
      fader->setRange(0, kLevelPositions - 1);
      // The page step is a fifth of the range; with 41 positions, for example, it is 40 / 5 = 8.
      fader->setPageStep((kLevelPositions - 1) / 5);
      fader->SetValueText(LevelValueText);
    }
  }
  for (int band = 0; band < kBands; ++band) {
    jxui::Fader* fader = BandFader(band);
    fader->setRange(0, kTonePositions - 1);
    fader->setPageStep((kTonePositions - 1) / 5);
    fader->SetValueText(ToneValueText);
    // The fill grows from the middle position toward either side; with 13 positions, for example,
    // 13 / 2 = 6, the centre index.
    fader->SetFillOrigin(kTonePositions / 2);
  }
}

jxui::Fader* ConsoleView::InputFader(int strip) const {
  return m_controls.As<jxui::Fader>(ids::kInputFader + strip);
}
jxui::Fader* ConsoleView::OutputFader(int strip) const {
  return m_controls.As<jxui::Fader>(ids::kOutputFader + strip);
}
jxui::Fader* ConsoleView::BandFader(int band) const {
  return m_controls.As<jxui::Fader>(ids::kBandFader + band);
}
QCheckBox* ConsoleView::InputMute(int strip) const {
  return m_controls.As<QCheckBox>(ids::kInputMute + strip);
}
QCheckBox* ConsoleView::OutputMute(int strip) const {
  return m_controls.As<QCheckBox>(ids::kOutputMute + strip);
}
QCheckBox* ConsoleView::Bypass() const {
  return m_controls.As<QCheckBox>(ids::kBypass);
}
QPushButton* ConsoleView::Reset() const {
  return m_controls.As<QPushButton>(ids::kReset);
}
QLabel* ConsoleView::InputLevelText(int strip) const {
  return m_controls.As<QLabel>(ids::kInputLevel + strip);
}
QLabel* ConsoleView::OutputLevelText(int strip) const {
  return m_controls.As<QLabel>(ids::kOutputLevel + strip);
}
QLabel* ConsoleView::InputUnit(int strip) const {
  return m_controls.As<QLabel>(ids::kInputUnit + strip);
}
QLabel* ConsoleView::OutputUnit(int strip) const {
  return m_controls.As<QLabel>(ids::kOutputUnit + strip);
}
QGroupBox* ConsoleView::InputGroup(int strip) const {
  return m_controls.As<QGroupBox>(ids::kInputGroup + strip);
}
QGroupBox* ConsoleView::OutputGroup(int strip) const {
  return m_controls.As<QGroupBox>(ids::kOutputGroup + strip);
}
QLabel* ConsoleView::Text(int id) const {
  return m_controls.As<QLabel>(id);
}

// Relies on the template's id layout: the group, fader, label, level box and mute at base plus 0,
// 10, 20, 30 and 40, and the unit label in its own id range. An id with no control is skipped.
void ConsoleView::ShowStrip(int base, int unit, int strip, bool shown) {
  for (const int id : {base + strip, base + 10 + strip, base + 20 + strip, base + 30 + strip,
                       base + 40 + strip, unit + strip}) {
    if (QWidget* control = Control(id)) {
      // Enabled and shown change together, so a strip is either fully usable or fully gone.
      control->setEnabled(shown);
      control->setVisible(shown);
    }
  }
}

void ConsoleView::ShowInputStrip(int strip, bool shown) {
  ShowStrip(ids::kInputGroup, ids::kInputUnit, strip, shown);
}

void ConsoleView::ShowOutputStrip(int strip, bool shown) {
  ShowStrip(ids::kOutputGroup, ids::kOutputUnit, strip, shown);
}

void ConsoleView::SetInputLevel(int strip, int position) {
  // setValue emits valueChanged when the position differs, as a move by hand does. The level box's
  // text comes from LevelText for the same position.
  InputFader(strip)->setValue(position);
  InputLevelText(strip)->setText(QString::fromStdString(LevelText(position)));
}

void ConsoleView::SetOutputLevel(int strip, int position) {
  OutputFader(strip)->setValue(position);
  OutputLevelText(strip)->setText(QString::fromStdString(LevelText(position)));
}

void ConsoleView::SetInputMute(int strip, bool muted) {
  InputMute(strip)->setChecked(muted);
}

void ConsoleView::SetOutputMute(int strip, bool muted) {
  OutputMute(strip)->setChecked(muted);
}

void ConsoleView::SetBypass(bool bypassed) {
  Bypass()->setChecked(bypassed);
}

void ConsoleView::SetBand(int band, int position) {
  BandFader(band)->setValue(position);
}

}  // namespace korvane
