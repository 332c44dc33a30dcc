// The desk as an amplifier's replies report it, without widgets: the console's reply handling
// moves these "controls", and each report that changes a value is passed on.
#pragma once

#include <bitset>
#include <functional>

#include "desk_change.h"
#include "desk_controls.h"

namespace jx::desk {

class DeskRecorder : public DeskControls {
 public:
  using ChangeSink = std::function<void(const DeskChange&)>;

  // Called for every report that changes the desk (not for one that repeats a value).
  void SetChangeSink(ChangeSink sink) { m_sink = std::move(sink); }

  const DeskState& Desk() const { return m_desk; }
  // Takes the desk as known (a confirmed command, a loaded file); tells nothing.
  void Assume(const DeskState& desk) { m_desk = desk; }
  // Forgets which controls were reported; Complete is then false until each is reported again.
  void ForgetReports() { m_reported.reset(); }
  // Whether every control was reported since the last ForgetReports.
  bool Complete() const { return m_reported.all(); }

  void SetInputLevel(int strip, int position) override;
  void SetOutputLevel(int strip, int position) override;
  void SetInputMute(int strip, bool muted) override;
  void SetOutputMute(int strip, bool muted) override;
  void SetBypass(bool bypassed) override;
  void SetBand(int band, int position) override;

 private:
  void Report(std::size_t slot, const DeskChange& change);

  DeskState m_desk{};
  std::bitset<kDeskValueCount> m_reported;
  ChangeSink m_sink;
};

}  // namespace jx::desk
