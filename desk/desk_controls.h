// The controls that the amplifier's replies move. The console window implements this
// interface; the reply handling only ever talks to it, so it runs without widgets.
#pragma once

namespace jx::desk {

// None of these sends anything to the amplifier: they show what the amplifier reported.
// Strips are 0..5, bands 0..4, level positions 0..22 and band positions 0..10; the reply
// handling never passes anything else.
class DeskControls {
 public:
  virtual ~DeskControls() = default;
  virtual void SetInputLevel(int strip, int position) = 0;  // fader and level text
  virtual void SetOutputLevel(int strip, int position) = 0;
  virtual void SetInputMute(int strip, bool muted) = 0;
  virtual void SetOutputMute(int strip, bool muted) = 0;
  virtual void SetBypass(bool bypassed) = 0;
  virtual void SetBand(int band, int position) = 0;
};

}  // namespace jx::desk
