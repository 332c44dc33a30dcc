// Whether the desk shows what the amplifier holds. Every command the console sends for a
// control goes through Send; while the amplifier has not answered the control's last command,
// the control is marked as waiting (its text muted). A command not answered within a second
// marks the control as not confirmed (its text in a warning colour, bold) and the status area
// counts such controls ("3 changes not confirmed by the amplifier"). The echo of the control's
// last command, or a report of its current value, brings it back in step and clears the mark.
// Accessible descriptions carry the same state. Nothing is marked for a command that never
// went out because no amplifier is connected. Window thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_set.h"
#include "console_view.h"
#include "desk_controls.h"
#include "link.h"

namespace korvane {

class ConfirmationTracker : public QObject, public jx::desk::DeskControls {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kAnswerDeadline{1000};

  enum class State {
    kConfirmed,    // in step, or nothing sent
    kWaiting,      // its last command not answered yet
    kUnconfirmed,  // not answered within the deadline
  };

  ConfirmationTracker(jx::amplifier::Link& link, ConsoleView& view, QObject* parent = nullptr);

  // Sends through the link. A command for a control that went out to an open link marks the
  // control until it is answered; others (no link, "$SDF") are only sent.
  bool Send(jx::CommandCode code, char channel,
            std::optional<std::string_view> argument = std::nullopt);

  // A line received on the current connection: the echo of a control's last command brings
  // that control back in step.
  void LineApplied(std::string_view line, const jx::ClassifiedReply& reply);

  // DeskControls: a current-value report moves the control (through the view) and brings it
  // back in step.
  void SetInputLevel(int strip, int position) override;
  void SetOutputLevel(int strip, int position) override;
  void SetInputMute(int strip, bool muted) override;
  void SetOutputMute(int strip, bool muted) override;
  void SetBypass(bool bypassed) override;
  void SetBand(int band, int position) override;

  // The state of the control with this template identifier (a fader, mute or Bypass box).
  State StateOf(int controlId) const;
  // How many controls are not confirmed.
  int Unconfirmed() const;

  // Commands a caller waits on (jx740-ctl working through the console): Watch notes one just
  // sent whose echo did not come within the link's wait. Watched() counts those still
  // unanswered: a control's command until the control is back in step (its echo, or a report
  // of its value), any other command until its echo comes. A late answer counts as the desk
  // counts it, within kAnswerDeadline. EndWatch forgets them.
  void Watch(jx::CommandCode code, char channel, std::optional<std::string_view> argument);
  int Watched() const;
  void EndWatch();

 private:
  static constexpr int kSlots = 30;  // 6 x 4 strip controls, Bypass, 5 bands

  struct Slot {
    State state = State::kConfirmed;
    std::string expected;  // the command line whose echo confirms it
    std::chrono::steady_clock::time_point since;
  };

  static int SlotOf(jx::CommandCode code, char channel);
  static int SlotOfControl(int controlId);
  void InStep(int slot);
  void CheckDeadlines();
  void Show(int slot);
  void ShowCount();

  struct WatchedCommand {
    int slot = -1;         // the control's slot; -1: a command for no control
    std::string expected;  // for no control: the echo that answers it
    bool answered = false;
  };

  jx::amplifier::Link& m_link;
  ConsoleView& m_view;
  std::array<Slot, kSlots> m_slots{};
  std::vector<WatchedCommand> m_watched;
  // Each marked control's description as the template gave it.
  std::array<QString, kSlots> m_textDescriptions{};
  QTimer m_deadline;
};

}  // namespace korvane
