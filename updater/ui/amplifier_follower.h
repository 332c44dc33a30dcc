// Which amplifier the updater window is on. The one whose update the window follows (sent
// into its bootloader, programmed, awaited back) is the only one opened until its update has
// ended: no other is opened or switched meanwhile. Otherwise bulk mode takes the amplifiers
// plugged in one after the other (AmplifierTurns), and normal mode opens the first one found.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "amplifier_turns.h"
#include "device_access.h"
#include "update_steps.h"

namespace jx {

class AmplifierFollower {
 public:
  // `steps`: the update's steps over the same amplifier access, whose look after the switch
  // tells whether the followed amplifier has left.
  AmplifierFollower(amplifier::DeviceAccess& device, UpdateSteps& steps)
      : m_device(device), m_steps(steps) {}

  // The link name of the amplifier whose update is followed; empty when none.
  const std::string& Following() const { return m_following; }
  bool IsFollowing() const { return !m_following.empty(); }
  // `link`'s update is followed from now on; in bulk mode it is the current turn.
  void Start(const std::string& link, bool bulk);
  // Its update has ended; in bulk mode the current turn has been handled.
  void End();
  // It is no longer waited for; bulk mode takes it in turn when it is seen again.
  void GiveUp();

  // The switch into the bootloader has just been sent to the followed amplifier.
  void SwitchSent();
  enum class Switch {
    Settled,    // it has left (or nothing is pending)
    Unsettled,  // still on the bus in its application: look again later
    Ignored,    // still there after `bound`: opened, so that discovery notes the ignored switch
  };
  Switch CheckSwitch(std::chrono::steady_clock::duration bound);

  // Closes any open amplifier and opens the one the window is on: the followed one (none
  // while it is away, or while its switch is unsettled), else in bulk mode the current turn
  // or the next one waiting, else the first one found.
  void Discover(bool bulk);

  // Bulk mode's device events: the amplifiers listed after an arrival join the line; a
  // removal of `name` takes it out of the line.
  void Arrived();
  void Left(std::string_view name);
  // Bulk mode, with no update followed: the open current turn has been handled. True when
  // another one waits for its turn.
  bool NextTurnDue();
  const AmplifierTurns& Turns() const { return m_turns; }

 private:
  void OpenOnly(const std::string& link);

  amplifier::DeviceAccess& m_device;
  UpdateSteps& m_steps;
  std::string m_following;
  AmplifierTurns m_turns;
  bool m_switchPending = false;  // sent into its bootloader, not yet seen leaving
  std::chrono::steady_clock::time_point m_switchSent;
};

}  // namespace jx
