// What the operator's moves send: every fader step, mute, Bypass and Reset goes to the
// amplifier at once through the link (which drops it while nothing is connected). Controls
// moved by the program (replies, Reset's own display, loaded files) send nothing.
#pragma once

#include <QObject>

#include "console_view.h"
#include "link.h"

namespace korvane {

class ConsoleControls : public QObject {
  Q_OBJECT

 public:
  ConsoleControls(Link& link, ConsoleView& view, QObject* parent = nullptr);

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

  Link& m_link;
  ConsoleView& m_view;
};

}  // namespace korvane
