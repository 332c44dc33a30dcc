/*
 * Turns each operator action on the console view into a command sent through the tracker. The
 * constructor connects every strip's input and output fader, the five band faders, the mute boxes,
 * Bypass and Reset to handlers. Fader handlers find their strip or band by comparing the fader
 * pointer and send its position as two digits. SetStartPositions writes only to the view and sends
 * nothing.
 */
#include "console_controls.h"

#include <cstdio>

#include "desk_tables.h"

namespace korvane {

using namespace jx::desk;

using jx::CommandCode;

ConsoleControls::ConsoleControls(ConfirmationTracker& sender, ConsoleView& view, QObject* parent)
    : QObject(parent), m_sender(sender), m_view(view) {
  for (int strip = 0; strip < kStrips; ++strip) {
    // Input and output faders share one handler, which tells them apart by pointer.
    for (jxui::Fader* fader : {view.InputFader(strip), view.OutputFader(strip)}) {
      connect(fader, &jxui::Fader::Moved, this,
              [this, fader](int position) { OnFaderMoved(fader, position); });
    }
    connect(view.InputMute(strip), &QCheckBox::clicked, this,
            [this, strip] { OnInputMute(strip); });
    connect(view.OutputMute(strip), &QCheckBox::clicked, this,
            [this, strip] { OnOutputMute(strip); });
  }
  for (int band = 0; band < kBands; ++band) {
    jxui::Fader* fader = view.BandFader(band);
    connect(fader, &jxui::Fader::Moved, this,
            [this, fader](int position) { OnFaderMoved(fader, position); });
  }
  connect(view.Bypass(), &QCheckBox::clicked, this, [this] { OnBypass(); });
  connect(view.Reset(), &QPushButton::clicked, this, [this] { OnReset(); });
}

void ConsoleControls::SetStartPositions() {
  for (int strip = 0; strip < kStrips; ++strip) {
    m_view.SetInputLevel(strip, kLevelPositions - 1);
    m_view.SetInputMute(strip, false);
  }
  for (int strip = 0; strip < kStrips; ++strip) {
    m_view.SetOutputLevel(strip, kLevelPositions - 1);
    m_view.SetOutputMute(strip, false);
  }
  for (int band = 0; band < kBands; ++band) {
    // Position 5 is the flat value that OnReset also sends as "05".
    m_view.SetBand(band, 5);
  }
  m_view.SetBypass(false);
}

void ConsoleControls::SendPosition(CommandCode code, int channelIndex, int position) {
  char argument[4];
  // Two digits, reduced modulo 100 so they fit the three-character buffer with its terminator: 7
  // becomes "07" and 105 becomes "05".
  std::snprintf(argument, sizeof argument, "%02u", static_cast<unsigned>(position) % 100u);
  // Index 0 becomes channel '1'.
  m_sender.Send(code, static_cast<char>('1' + channelIndex), argument);
}

void ConsoleControls::OnFaderMoved(const jxui::Fader* fader, int position) {
  for (int strip = 0; strip < kStrips; ++strip) {
    if (fader == m_view.InputFader(strip)) {
      // The level text follows the fader at once, before any answer arrives; band faders have no
      // text to update here.
      m_view.InputLevelText(strip)->setText(QString::fromStdString(LevelText(position)));
      SendPosition(CommandCode::SVI, strip, position);
      return;
    }
    if (fader == m_view.OutputFader(strip)) {
      m_view.OutputLevelText(strip)->setText(QString::fromStdString(LevelText(position)));
      SendPosition(CommandCode::SVO, strip, position);
      return;
    }
  }
  for (int band = 0; band < kBands; ++band) {
    if (fader == m_view.BandFader(band)) {
      SendPosition(CommandCode::SEQ, band, position);
      return;
    }
  }
}

void ConsoleControls::OnInputMute(int strip) {
  // clicked comes after the toggle, so a newly checked box sends "0" and a cleared one sends "1".
  const char argument[2] = {m_view.InputMute(strip)->isChecked() ? '0' : '1', '\0'};
  m_sender.Send(CommandCode::SEI, static_cast<char>('1' + strip), argument);
}

void ConsoleControls::OnOutputMute(int strip) {
  const char argument[2] = {m_view.OutputMute(strip)->isChecked() ? '0' : '1', '\0'};
  m_sender.Send(CommandCode::SEO, static_cast<char>('1' + strip), argument);
}

void ConsoleControls::OnBypass() {
  // For Bypass the value travels in the channel position, with no argument.
  m_sender.Send(CommandCode::SEE, m_view.Bypass()->isChecked() ? '0' : '1');
}

// Each band is moved on the view and sent separately, so each of the five is tracked on its own
// slot.
void ConsoleControls::OnReset() {
  for (int band = 0; band < kBands; ++band) {
    m_view.SetBand(band, 5);
    m_sender.Send(CommandCode::SEQ, static_cast<char>('1' + band), "05");
  }
}

}  // namespace korvane
