/*
 * Records the desk as the amplifier's replies report it. Each Set call becomes a DeskChange, marks
 * its slot as reported and moves m_desk through Applied. The sink hears only changes that alter
 * m_desk, so a repeated report is recorded but not passed on.
 */
#include "desk_recorder.h"

namespace jx::desk {

namespace {

// Slots in the order of DeskValues.
constexpr std::size_t kInputLevels = 0;
constexpr std::size_t kInputMutes = kStrips;
constexpr std::size_t kOutputLevels = 2 * kStrips;
constexpr std::size_t kOutputMutes = 3 * kStrips;
constexpr std::size_t kBypassSlot = 4 * kStrips;
constexpr std::size_t kBandSlots = 4 * kStrips + 1;

int BoxValue(bool on) {
  return on ? kBoxOn : kBoxOff;
}

}  // namespace

// The slot is marked before the comparison, so a reply confirming the value already held still
// counts as reported.
void DeskRecorder::Report(std::size_t slot, const DeskChange& change) {
  m_reported.set(slot);
  const DeskState after = Applied(m_desk, change);
  if (after == m_desk) {
    return;
  }
  m_desk = after;
  // An empty sink is allowed; m_desk is updated either way.
  if (m_sink) {
    m_sink(change);
  }
}

void DeskRecorder::SetInputLevel(int strip, int position) {
  Report(kInputLevels + static_cast<std::size_t>(strip),
         {DeskControl::InputLevel, strip, position});
}

void DeskRecorder::SetOutputLevel(int strip, int position) {
  Report(kOutputLevels + static_cast<std::size_t>(strip),
         {DeskControl::OutputLevel, strip, position});
}

void DeskRecorder::SetInputMute(int strip, bool muted) {
  Report(kInputMutes + static_cast<std::size_t>(strip),
         {DeskControl::InputMute, strip, BoxValue(muted)});
}

void DeskRecorder::SetOutputMute(int strip, bool muted) {
  Report(kOutputMutes + static_cast<std::size_t>(strip),
         {DeskControl::OutputMute, strip, BoxValue(muted)});
}

void DeskRecorder::SetBypass(bool bypassed) {
  Report(kBypassSlot, {DeskControl::Bypass, 0, BoxValue(bypassed)});
}

void DeskRecorder::SetBand(int band, int position) {
  Report(kBandSlots + static_cast<std::size_t>(band), {DeskControl::Band, band, position});
}

}  // namespace jx::desk
