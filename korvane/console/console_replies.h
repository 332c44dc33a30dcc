// What flows from the amplifier into the console: connecting to a port, draining the received
// lines into the desk and the identity record, the last command answered, and the device
// status refresh with its model-dependent layout. Runs on the window's thread, except
// LineNotice and RequestStatusRefresh, which any thread may call.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>

#include "confirmation_tracker.h"
#include "console_view.h"
#include "link.h"

namespace korvane {

class ConsoleReplies {
 public:
  // `window` receives the posted drain and refresh events.
  ConsoleReplies(jx::amplifier::Link& link, ConsoleView& view, QObject* window);

  // Opens port `index`, asks for the amplifier's current values ("$LPS:0") and requests a
  // refresh. Lines still queued from an earlier connection are shown in the diagnostics only.
  void ConnectPort(int index);

  // Removes a refresh still waiting, then posts one: a burst of requests gives one refresh.
  void RequestStatusRefresh();
  // The reader's notice of a new line: posts a drain unless one is waiting already.
  void LineNotice();

  // Applies the lines that were queued when it began; when more wait, it posts itself again,
  // so that a flooding amplifier cannot keep the window from painting or taking input.
  void DrainReceivedLines();
  void ShowLastCommand();
  void RefreshDeviceStatus();

  // Current-value replies go through `tracker` (which moves the view) and every applied line
  // reaches it, so that it knows which controls the amplifier has confirmed. Null: the view.
  void SetTracker(ConfirmationTracker* tracker) { m_tracker = tracker; }

  // The status text's colour while no amplifier is connected, readable on `palette`.
  static QColor DisconnectedColour(const QPalette& palette);

 private:
  void ApplyStatusColour(bool connected);

  jx::amplifier::Link& m_link;
  ConsoleView& m_view;
  QObject* m_window;
  ConfirmationTracker* m_tracker = nullptr;
  std::atomic<bool> m_drainWaiting{false};
  // Lines are numbered from the link's first one: taken so far, and where the current
  // connection's lines begin.
  std::uint64_t m_taken = 0;
  std::uint64_t m_connectionStart = 0;
};

}  // namespace korvane
