// One amplifier that a program opens itself, on a link of its own: its identity, its desk
// as "$LPS:0" reports it, and commands that count only when the amplifier confirms them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "command_set.h"
#include "configuration_reader.h"
#include "desk_recorder.h"
#include "event.h"
#include "link.h"

namespace jx::desk_link {

class DirectAmplifier : private jx::amplifier::LinkListener {
 public:
  // How long the whole state may take to arrive after "$LPS:0", and a query's answer after
  // the link gave up waiting for it.
  static constexpr std::chrono::milliseconds kStateDeadline{2000};
  static constexpr std::chrono::milliseconds kQueryDeadline{300};
  // A load stops sending after this many unconfirmed commands in a row.
  static constexpr int kGiveUpAfter = 3;

  // Reaches the amplifier through `bridge`.
  explicit DirectAmplifier(const jx::amplifier::BridgeApi& bridge);
  ~DirectAmplifier() override;
  DirectAmplifier(const DirectAmplifier&) = delete;
  DirectAmplifier& operator=(const DirectAmplifier&) = delete;

  // Opens entry `index` of `ports` (a scan's list) and reads the identity, as the console
  // connects. False when it cannot be opened.
  bool Open(const std::vector<jx::amplifier::PortInfo>& ports, int index);
  // The identity read when opening (link name, model, firmware, revision).
  const jx::amplifier::PortInfo& Identity();

  // Sends "$LPS:0" and reads the replies as the console reads them, until every control was
  // reported. False when the state is not complete within kStateDeadline.
  bool ReadDesk();
  const jx::desk::DeskState& Desk() const { return m_recorder.Desk(); }

  // Sends the commands of `change` for the desk as last read; true when the amplifier
  // confirmed each (its echo, or the C-line answer to the control's query).
  bool Apply(const jx::desk::DeskChange& change);
  // Applies a read configuration as the console's Open does (the same commands in the same
  // order); returns how many of them were not confirmed.
  int Load(const jx::desk::StagedConfiguration& staged);

  // Reads the replies until `stop` is set, telling `sink` of each change they make.
  void Watch(const std::atomic<bool>& stop, const jx::desk::DeskRecorder::ChangeSink& sink);

  // Whether the link still reaches the amplifier (its handle is open).
  bool IsOpen() const { return m_link.IsOpen(); }

 private:
  void LineReceived() override { m_lines.Set(); }
  void CommandAcked() override {}
  void RefreshRequested() override {}

  // One reply: a report of a control moves the recorded desk, an identity reply fills the
  // link's record of the amplifier.
  void Apply(const jx::ClassifiedReply& reply);
  // Takes every received line: applies replies to the desk and the identity, and tells
  // whether `echo` (a whole command line) came back exactly.
  bool Drain(const std::string& echo = {});
  bool Send(const jx::desk::DeskCommand& command);

  jx::amplifier::Link m_link;
  jx::amplifier::Event m_lines;
  jx::desk::DeskRecorder m_recorder;
  jx::amplifier::PortInfo m_identity;
};

}  // namespace jx::desk_link
