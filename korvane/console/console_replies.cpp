/*
 * Carries what the amplifier sends into the console window: opening a port, draining received
 * lines into the desk, showing the last answered command, and rebuilding the status area from the
 * connected port's layout. Each received line gets a number: the lines taken so far plus the lines
 * the link dropped. ConnectPort records where the new connection's numbers begin, and
 * DrainReceivedLines applies only lines at or past that point. LineNotice and DrainReceivedLines
 * share m_drainWaiting, so at most one drain event waits. RequestStatusRefresh likewise keeps at
 * most one refresh event queued.
 */
#include "console_replies.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPalette>

#include "command_set.h"
#include "console_ids.h"
#include "device_status.h"
#include "device_text.h"
#include "diagnostics.h"
#include "display_form.h"
#include "reply_handling.h"
#include "text_colour.h"

namespace korvane {

using namespace jx::amplifier;
using namespace jx::desk;

ConsoleReplies::ConsoleReplies(Link& link, ConsoleView& view, QObject* window)
    : m_link(link), m_view(view), m_window(window) {}

// The close comes first so that the start number is read once no more lines of the old connection
// can arrive; every line queued or dropped by then numbers below m_connectionStart.
void ConsoleReplies::ConnectPort(int index) {
  // The open closes the port that was open; its lines still queued then are not this
  // amplifier's.
  m_link.ClosePort();
  {
    std::lock_guard lock(m_link.LineLock());
    // Example: 10 lines taken, 3 queued and 2 dropped give a start of 15. The queued lines are
    // then taken as numbers 12, 13 and 14 (10, 11 and 12 taken plus 2 dropped), so all three are
    // skipped; the first new line, at 13 taken plus 2 dropped, is 15 and is applied.
    m_connectionStart = m_taken + m_link.QueuedLines() + m_link.DroppedLines();
  }
  const bool opened = m_link.OpenPort(index);
  const PortInfo* port = m_link.Port(index);
  JX_DIAG(jx::diag::kConsole, "connect to " << (port ? Text(port->linkName) : "?") << ": "
                                            << (opened ? "open" : "could not be opened"));
  // The request for current values goes out whether or not the open succeeded.
  m_link.SendCommand(jx::CommandCode::LPS, '0');
  RequestStatusRefresh();
}

void ConsoleReplies::RequestStatusRefresh() {
  // The remove and the post may come from any thread, so a burst of calls from the reader and from
  // applied replies ends in one status rebuild.
  QCoreApplication::removePostedEvents(m_window, ids::kRefreshStatusEvent);
  QCoreApplication::postEvent(m_window, new QEvent(ids::kRefreshStatusEvent));
}

void ConsoleReplies::LineNotice() {
  // exchange returns the old flag, so only the call that turns it from false to true posts; any
  // number of notices before the drain runs leave one event.
  if (!m_drainWaiting.exchange(true)) {
    QCoreApplication::postEvent(m_window, new QEvent(ids::kLineReceivedEvent));
  }
}

void ConsoleReplies::DrainReceivedLines() {
  // The flag is cleared before the queue is read, so a line arriving during the drain posts a new
  // event instead of hiding behind a flag still set.
  m_drainWaiting.store(false);
  // The count is fixed here: lines arriving meanwhile wait for the next event, which bounds the
  // work done in one event.
  std::size_t left = m_link.QueuedLines();
  for (; left > 0; --left) {
    std::optional<std::string> line;
    std::uint64_t number = 0;
    {
      std::lock_guard lock(m_link.LineLock());
      // Dropped lines were always older than the one taken now.
      number = m_taken + m_link.DroppedLines();
      line = m_link.TakeLine();
    }
    // The queue can run dry before the count does; the drain then stops early.
    if (!line) {
      break;
    }
    ++m_taken;
    // Every line taken is shown as the last received, including lines from an earlier connection
    // and lines that are not replies.
    m_view.Text(ids::kLastReceived)->setText(QString::fromStdString(DisplayForm(*line)));
    jx::ClassifiedReply reply;
    if (number < m_connectionStart || !jx::ClassifyReply(*line, reply)) {
      continue;
    }
    // A tracker is a DeskControls too, so ApplyReply moves the desk through it when one is set,
    // and through the view otherwise.
    DeskControls& desk = m_tracker != nullptr ? static_cast<DeskControls&>(*m_tracker) : m_view;
    if (ApplyReply(reply, desk, m_link.Port(m_link.ConnectedPort()))) {
      RequestStatusRefresh();
    }
    if (m_tracker != nullptr) {
      m_tracker->LineApplied(*line, reply);
    }
  }
  // Lines that came during this drain get their own event, so the window can paint and take input
  // between batches.
  if (m_link.QueuedLines() > 0) {
    LineNotice();
  }
}

void ConsoleReplies::ShowLastCommand() {
  std::string command;
  {
    std::lock_guard lock(m_link.LineLock());
    command = m_link.LastCommand();
  }
  m_view.Text(ids::kLastSent)->setText(QString::fromStdString(DisplayForm(command)));
}

// Everything shown is derived from ComputeDeskLayout for the connected port. A strip's title
// changes only when the layout supplies a caption; without one the group keeps its current title.
void ConsoleReplies::RefreshDeviceStatus() {
  const DeskLayout layout = ComputeDeskLayout(m_link.Port(m_link.ConnectedPort()));
  m_view.Text(ids::kStatus)->setText(jxui::FromDeviceText(layout.statusText));
  ApplyStatusColour(layout.connected);
  for (const int id :
       {ids::kFirmwareLabel, ids::kFirmwareValue, ids::kRevisionLabel, ids::kRevisionValue}) {
    m_view.Control(id)->setVisible(layout.showIdentity);
  }
  m_view.Text(ids::kFirmwareValue)->setText(jxui::FromDeviceText(layout.firmwareVersion));
  m_view.Text(ids::kRevisionValue)->setText(jxui::FromDeviceText(layout.hardwareRevision));
  for (int strip = 0; strip < kStrips; ++strip) {
    const StripLayout& input = layout.inputs[static_cast<std::size_t>(strip)];
    if (input.caption) {
      m_view.InputGroup(strip)->setTitle(
          jxui::LiteralCaption(jxui::FromDeviceText(*input.caption)));
    }
    m_view.ShowInputStrip(strip, input.shown);
    const StripLayout& output = layout.outputs[static_cast<std::size_t>(strip)];
    if (output.caption) {
      m_view.OutputGroup(strip)->setTitle(
          jxui::LiteralCaption(jxui::FromDeviceText(*output.caption)));
    }
    m_view.ShowOutputStrip(strip, output.shown);
  }
  // Tone controls are only enabled here, never disabled; when enableTone is false they keep the
  // state they had.
  if (layout.enableTone) {
    for (int band = 0; band < kBands; ++band) {
      m_view.Control(ids::kBandFader + band)->setEnabled(true);
      m_view.Control(ids::kBandLabel + band)->setEnabled(true);
    }
    m_view.Bypass()->setEnabled(true);
    m_view.Reset()->setEnabled(true);
  }
}

QColor ConsoleReplies::DisconnectedColour(const QPalette& palette) {
  // Dark red, as the console always showed it; on a dark palette a red that stays readable.
  return jxui::TextColour(palette, QColor(128, 0, 0), QColor(255, 140, 140));
}

// The palette is read from the parent each time: a connected status gets back the parent's text
// colour, and a disconnected one gets the red chosen for that palette.
void ConsoleReplies::ApplyStatusColour(bool connected) {
  QLabel* status = m_view.Text(ids::kStatus);
  QPalette palette = status->parentWidget()->palette();
  if (!connected) {
    palette.setColor(QPalette::WindowText, DisconnectedColour(palette));
  }
  status->setPalette(palette);
}

}  // namespace korvane
