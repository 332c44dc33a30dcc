// Bulk mode's line of amplifiers: each amplifier plugged in is handled once, one after the
// other. Amplifiers that arrive while one is being handled wait in the line by link name, in
// the order they were first seen; one waiting in its bootloader goes first, since it has no
// firmware to run until it is programmed. An amplifier that was handled is not taken again
// while it stays attached; once it has left, plugging it in again makes it a new arrival.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "device_access.h"

namespace jx {

class AmplifierTurns {
 public:
  // The amplifiers attached now: new ones join the end of the line, waiting ones that have
  // gone leave it, handled ones that have gone are forgotten, and so is the current one once
  // it was handled and has gone. The current one being handled is never touched: its update
  // takes it off the bus and back.
  void Listed(const std::vector<amplifier::AttachedAmplifier>& attached);
  // A device of this name left the bus: as Listed without it, so that one unplugged and
  // plugged in again between two listings still counts as a new arrival.
  void Left(std::string_view name);

  // Makes the next one current (the first waiting in its bootloader, else the first waiting)
  // and takes it out of the line; the one before it counts as handled. False when none waits.
  bool TakeNext();
  // `link` is being handled now: it leaves the line and becomes the current one.
  void MakeCurrent(const std::string& link);
  // The current one has been handled; it stays current (the window keeps showing it).
  void CurrentHandled() { m_currentHandled = true; }
  // The current one is no longer followed and not handled: forgotten, so that it is taken in
  // turn when it is seen again.
  void ForgetCurrent();

  const std::string& Current() const { return m_current; }
  bool CurrentWasHandled() const { return m_currentHandled; }
  bool AnyWaiting() const { return !m_line.empty(); }
  std::vector<std::string> Waiting() const;

 private:
  std::vector<amplifier::AttachedAmplifier> m_line;  // waiting, in the order first seen
  std::set<std::string> m_handled;  // handled and still attached (the current one aside)
  std::string m_current;
  bool m_currentHandled = false;
};

}  // namespace jx
