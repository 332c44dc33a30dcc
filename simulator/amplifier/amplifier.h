// One virtual amplifier: its flash, identity and settings, and the switch between its
// application, its bootloader and being away from the bus, with the faults it can be told
// to make. Independent of sockets: it runs on whatever AmplifierHost it is given, and every
// call (and every task it schedules) must come from one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "amplifier_host.h"
#include "amplifier_identity.h"
#include "amplifier_types.h"
#include "application_mode.h"
#include "bootloader_mode.h"
#include "flash_memory.h"

namespace jxsim {

class Amplifier {
 public:
  static constexpr std::chrono::milliseconds kResetTime{1000};

  Amplifier(AmplifierHost& host, AmplifierIdentity identity, FlashMemory flash,
            AmplifierSettings powerOn, AmplifierTimings timings);
  Amplifier(const Amplifier&) = delete;
  Amplifier& operator=(const Amplifier&) = delete;

  // Comes onto the bus now, by the restart rule (application when the signature is valid).
  void PlugIn();
  // Leaves the bus and stays away until plugged in again.
  void Unplug();
  // One host-to-device transfer.
  void OnTransfer(std::string_view bytes);

  void SetFault(const AmplifierFault& fault);
  void SetTimings(const AmplifierTimings& timings) { m_timings = timings; }

  AmplifierMode Mode() const { return m_mode; }
  // On the bus, or away only to come back by itself (switching modes).
  bool Plugged() const { return m_mode != AmplifierMode::Away || m_returning; }
  std::string Serial() const;
  const FlashMemory& Flash() const { return m_flash; }
  const AmplifierIdentity& Identity() const { return m_identity; }
  const AmplifierSettings& Current() const { return m_current; }
  const AmplifierSettings& PowerOnSettings() const { return m_powerOn; }
  const AmplifierTimings& Timings() const { return m_timings; }
  std::string FirmwareVersion() const;
  int TransfersReceived() const { return m_transfersReceived; }

 private:
  struct Faults {
    int leaveAtRequest = 0;  // 0: none
    int leaveAtPage = -1;
    bool stopAll = false;
    std::string stopCode;
    bool ignoreSwitch = false;
    bool stayInBootloader = false;
    // A late-reply fault limited to pages or to a share (AmplifierFault::AnswerLate).
    std::chrono::milliseconds lateDelay{0};
    int lateFromPage = -1;
    int lateToPage = -1;
    int latePercent = 100;
    int lateReplies = 0;  // replies counted towards the share
  };

  void HandleLines(std::string_view transfer);
  void HandleRequest(std::string_view request);
  bool StopsAnswering(std::string_view code) const;
  // The extra delay of the next request's (or line's) replies under a limited late fault;
  // `page` is the page the request concerns (-1 for an application line).
  std::chrono::microseconds LimitedLateness(int page);

  void Leave();
  void Reenumerate(bool bootloader);
  void Appear(AmplifierMode mode);
  bool SignatureValid() const;

  // Sends after the reply delay (plus `extra`); dropped when the amplifier left meanwhile.
  void Emit(std::string bytes, std::chrono::microseconds extra = {});
  // Runs `task` after `delay` unless the amplifier left the bus meanwhile.
  void Later(std::chrono::microseconds delay, std::function<void()> task);

  AmplifierHost& m_host;
  AmplifierIdentity m_identity;
  FlashMemory m_flash;
  AmplifierSettings m_powerOn{};
  AmplifierSettings m_current{};
  AmplifierTimings m_timings;
  ApplicationMode m_application{m_current, m_powerOn, m_identity, m_flash};
  BootloaderMode m_bootloader{m_flash, m_identity, m_timings};
  Faults m_faults;
  AmplifierMode m_mode = AmplifierMode::Away;
  uint64_t m_presence = 0;  // counts every arrival and departure; stale tasks see a change
  bool m_resetting = false;
  bool m_returning = false;
  bool m_departing = false;  // asked to switch or restart, leaving after timings.leave
  int m_bootloaderRequests = 0;
  int m_transfersReceived = 0;
};

}  // namespace jxsim
