/*
 * Drives one amplifier through its own Link: the link calls back LineReceived, which sets the
 * m_lines event, and each operation drains the queued lines, applying control reports to the
 * recorder and identity replies to the link's port record. ReadDesk sends "$LPS:0" and waits until
 * the recorder has every control. Send counts a command only on its exact echo, or else on the
 * matching answer to the control's query. Apply and Load build on Send, and Watch polls the lines
 * while a sink hears the recorder's changes.
 */
#include "direct_amplifier.h"

#include "desk_replies.h"

namespace jx::desk_link {

using namespace jx::amplifier;

using namespace jx::desk;

using jx::CommandCode;
using std::chrono::steady_clock;

// The link gets this object as its listener, so its lines set m_lines through LineReceived.
DirectAmplifier::DirectAmplifier(const BridgeApi& bridge) : m_link(bridge, this) {}

DirectAmplifier::~DirectAmplifier() {
  m_link.ClosePort();
  m_link.SetListener(nullptr);
}

bool DirectAmplifier::Open(const std::vector<PortInfo>& ports, int index) {
  m_link.UsePorts(ports);
  if (!m_link.OpenPort(index)) {
    return false;
  }
  // Applies the replies that came in while opening, identity replies included, so Identity finds
  // the port record filled.
  Drain();
  return true;
}

const PortInfo& DirectAmplifier::Identity() {
  Drain();
  // With no connected port record, the last copy is kept: a default PortInfo if none was ever
  // taken.
  if (const PortInfo* port = m_link.Port(m_link.ConnectedPort())) {
    m_identity = *port;
  }
  return m_identity;
}

void DirectAmplifier::Apply(const jx::ClassifiedReply& reply) {
  // Identity replies fill the port record; everything else goes to ApplyDeskReply, which ignores
  // what is not a control report.
  if (reply.code != jx::CommandCode::QDI) {
    ApplyDeskReply(reply, m_recorder);
  } else if (PortInfo* port = m_link.Port(m_link.ConnectedPort())) {
    StoreIdentity(reply.channel, reply.argument, *port);
  }
}

bool DirectAmplifier::Drain(const std::string& echo) {
  bool echoed = false;
  // The reset comes before taking lines, so a line arriving after the loop sets the event again
  // and the caller's Wait does not miss it.
  m_lines.Reset();
  while (std::optional<std::string> line = m_link.TakeLine()) {
    // Once matched, the echo stays found; an empty echo never matches.
    echoed = echoed || (!echo.empty() && *line == echo);
    jx::ClassifiedReply reply;
    if (jx::ClassifyReply(*line, reply)) {
      Apply(reply);
    }
  }
  return echoed;
}

bool DirectAmplifier::ReadDesk() {
  Drain();
  // Forgets after draining, so only reports arriving after "$LPS:0" count toward Complete.
  m_recorder.ForgetReports();
  // "$LPS:0" has no answer of its own: the link waits its 100 ms and the C-lines follow.
  m_link.SendCommand(CommandCode::LPS, '0');
  const auto deadline = steady_clock::now() + kStateDeadline;
  for (;;) {
    Drain();
    if (m_recorder.Complete()) {
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    // Gives up when the 2000 ms are spent or the link closed; with 1990 ms gone it waits at most
    // 10 ms more.
    if (left.count() <= 0 || !m_link.IsOpen()) {
      return false;
    }
    m_lines.Wait(left);
  }
}

bool DirectAmplifier::Send(const DeskCommand& command) {
  // The exact line the amplifier should echo; an empty argument builds a command without one.
  const std::optional<std::string> line = jx::BuildCommand(
      command.code, command.channel,
      command.argument.empty() ? std::nullopt : std::optional<std::string_view>(command.argument));
  if (!line) {
    return false;
  }
  // Drained before sending, so an earlier identical line cannot pass for this command's echo.
  Drain();
  // The link counts any line with the command's code as its answer; only the exact echo
  // confirms the value.
  if (m_link.SendCommand(command.code, command.channel,
                         command.argument.empty()
                             ? std::nullopt
                             : std::optional<std::string_view>(command.argument)) &&
      Drain(*line)) {
    return true;
  }
  // No echo (late, lost, or an error reply): the control's query tells what the amplifier
  // holds now.
  const std::optional<DeskQuery> query = QueryFor(command);
  // A command without a query cannot be checked and counts as unconfirmed.
  if (!query) {
    return false;
  }
  m_link.SendCommand(query->query.code, query->query.channel);
  const auto deadline = steady_clock::now() + kQueryDeadline;
  for (;;) {
    m_lines.Reset();
    while (std::optional<std::string> reply = m_link.TakeLine()) {
      jx::ClassifiedReply classified;
      if (!jx::ClassifyReply(*reply, classified)) {
        continue;
      }
      // Every reply moves the recorded desk, even one that is not the awaited answer.
      Apply(classified);
      if (classified.code != query->answer) {
        continue;
      }
      // "$CEE:1" carries its flag where the others carry the channel.
      if (command.code == CommandCode::SEE) {
        return classified.channel == command.channel;
      }
      // An answer for another channel is skipped; on the same channel the argument bytes must
      // match exactly.
      if (classified.channel == command.channel) {
        return classified.argument == command.argument;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    m_lines.Wait(left);
  }
}

bool DirectAmplifier::Apply(const DeskChange& change) {
  bool confirmed = true;
  for (const DeskCommand& command : CommandsFor(m_recorder.Desk(), change)) {
    // Send comes first in the expression, so every command is sent even after one has failed.
    confirmed = Send(command) && confirmed;
  }
  if (confirmed) {
    // The desk is assumed only when every command was confirmed; otherwise it holds only what the
    // replies reported.
    m_recorder.Assume(Applied(m_recorder.Desk(), change));
  }
  return confirmed;
}

int DirectAmplifier::Load(const StagedConfiguration& staged) {
  int unconfirmed = 0;
  int inARow = 0;
  // inARow counts failures in a row: after three, every remaining command is counted without being
  // sent, and since nothing is sent the count never resets.
  ApplyConfiguration(staged, m_recorder,
                     [&](CommandCode code, char channel, const std::string& argument) {
                       // An amplifier that left answers nothing more: the rest is not sent,
                       // so that the others' report does not wait for each command's time-out.
                       if (inARow >= kGiveUpAfter || !Send({code, channel, argument})) {
                         ++unconfirmed;
                         ++inARow;
                       } else {
                         inARow = 0;
                       }
                     });
  return unconfirmed;
}

void DirectAmplifier::Watch(const std::atomic<bool>& stop, const DeskRecorder::ChangeSink& sink) {
  // The sink is set only for the watch and cleared on return, so later drains tell nobody.
  m_recorder.SetChangeSink(sink);
  while (!stop.load() && m_link.IsOpen()) {
    Drain();
    // Waits at most 50 ms, so a set stop or a closed link is noticed within about that time after
    // a drain.
    m_lines.Wait(std::chrono::milliseconds{50});
  }
  m_recorder.SetChangeSink({});
}

}  // namespace jx::desk_link
