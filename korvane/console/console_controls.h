// What the operator's moves send: every fader step, mute, Bypass and Reset goes to the
// amplifier at once through the link (which drops it while nothing is connected), by way of
// the tracker that marks what the amplifier has not confirmed yet. Controls
// moved by the program (replies, Reset's own display, loaded files) send nothing.
#pragma once

#include <QObject>

#include "confirmation_tracker.h"
#include "console_view.h"
#include "link.h"

namespace korvane {

class ConsoleControls : public QObject {
  Q_OBJECT

 public:
  ConsoleControls(ConfirmationTracker& sender, ConsoleView& view, QObject* parent = nullptr);

  // The positions the desk starts with, sent nowhere: faders at the bottom with "-72", boxes
  // cleared, bands flat.
  void SetStartPositions();

  void OnFaderMoved(const jxui::Fader* fader, int position);
  void OnInputMute(int strip);
  void OnOutputMute(int strip);
  void OnBypass();
  void OnReset();

 private:
  void SendPosition(jx::CommandCode code, int channelIndex, int position);

  ConfirmationTracker& m_sender;
  ConsoleView& m_view;
};

}  // namespace korvane
