/*
 * Decides which amplifier the updater window opens, working over DeviceAccess, UpdateSteps and an
 * AmplifierTurns line. While a link is followed, Discover opens that link alone through OpenOnly;
 * otherwise bulk mode walks the turns and normal mode falls back to plain discovery. SwitchSent
 * arms a pending flag with a timestamp, which CheckSwitch and Discover consult only while a link
 * is followed, so Start must come first.
 */
#include "amplifier_follower.h"

namespace jx {

using amplifier::DeviceState;

void AmplifierFollower::Start(const std::string& link, bool bulk) {
  m_following = link;
  if (bulk) {
    m_turns.MakeCurrent(link);
  }
}

void AmplifierFollower::End() {
  // The turn is marked only when the followed link is the current turn, so a follow started
  // outside bulk mode leaves another current turn untouched.
  if (!m_following.empty() && m_turns.Current() == m_following) {
    m_turns.CurrentHandled();
  }
  m_following.clear();
  m_switchPending = false;
}

void AmplifierFollower::GiveUp() {
  // Unlike End, the turn is forgotten rather than marked handled, so a later Listed or TakeNext
  // puts it back in line.
  if (!m_following.empty() && m_turns.Current() == m_following) {
    m_turns.ForgetCurrent();
  }
  m_following.clear();
  m_switchPending = false;
}

void AmplifierFollower::SwitchSent() {
  m_switchPending = true;
  m_switchSent = std::chrono::steady_clock::now();
}

AmplifierFollower::Switch AmplifierFollower::CheckSwitch(
    std::chrono::steady_clock::duration bound) {
  // An open device ends the check at once, without asking UpdateSteps.
  if (!m_switchPending || m_following.empty() || m_device.IsOpen()) {
    return Switch::Settled;
  }
  switch (m_steps.LookForLeaving(m_following, m_switchSent, bound)) {
    case UpdateSteps::Leaving::Left:
      m_switchPending = false;  // its arrival in the bootloader is awaited
      return Switch::Settled;
    case UpdateSteps::Leaving::NotYet:
      return Switch::Unsettled;
    case UpdateSteps::Leaving::Ignored:
      break;
  }
  // Cleared before reopening, so a later Discover opens it directly instead of waiting on
  // StillInApplication.
  m_switchPending = false;
  OpenOnly(m_following);
  return Switch::Ignored;
}

void AmplifierFollower::Discover(bool bulk) {
  if (!m_following.empty()) {
    if (m_switchPending) {
      // A bridge chip takes a moment to leave: until it has, the amplifier is not taken for
      // one that ignored the switch (CheckSwitch decides that).
      if (m_steps.StillInApplication(m_following)) {
        // Closed with AwaitReturn as its state, so nothing else is opened while it is still
        // leaving.
        m_device.CloseDevice(static_cast<int>(DeviceState::AwaitReturn));
        return;
      }
      m_switchPending = false;
    }
    OpenOnly(m_following);
    return;
  }
  if (!bulk) {
    m_device.DiscoverDevice();
    return;
  }
  m_turns.Listed(m_device.ListAmplifiers());
  // Each failed open forgets the turn, and the next TakeNext removes one link from the line, so
  // the loop ends once a turn opens or the line is empty.
  for (;;) {
    if (m_turns.Current().empty() || m_turns.CurrentWasHandled()) {
      m_turns.TakeNext();
    }
    if (m_turns.Current().empty()) {
      // As discovery does: an amplifier's return still awaited keeps "Waiting...".
      const DeviceState state = m_device.State();
      const bool awaiting = state == DeviceState::AwaitReturn || state == DeviceState::AppAfterBoot;
      // -1 when nothing is awaited; an awaiting state is passed on unchanged, e.g. AppAfterBoot
      // stays AppAfterBoot.
      m_device.CloseDevice(awaiting ? static_cast<int>(state) : -1);
      return;
    }
    OpenOnly(m_turns.Current());
    if (m_device.IsOpen()) {
      return;
    }
    m_turns.ForgetCurrent();  // gone meanwhile: seen again, it waits in line again
  }
}

void AmplifierFollower::OpenOnly(const std::string& link) {
  m_device.RestrictToLink(link);
  m_device.DiscoverDevice();
  // The restriction is lifted at once, so later plain discoveries see every amplifier again.
  m_device.RestrictToLink({});
}

void AmplifierFollower::Arrived() {
  m_turns.Listed(m_device.ListAmplifiers());
}

void AmplifierFollower::Left(std::string_view name) {
  m_turns.Left(name);
}

bool AmplifierFollower::NextTurnDue() {
  if (!m_following.empty()) {
    return false;
  }
  // An open device on the current turn's link counts as handled, so the next Discover moves on.
  if (m_device.IsOpen() && m_device.LinkName() == m_turns.Current()) {
    m_turns.CurrentHandled();
  }
  return m_turns.AnyWaiting() && (m_turns.Current().empty() || m_turns.CurrentWasHandled());
}

}  // namespace jx
