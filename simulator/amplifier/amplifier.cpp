/*
 * Drives one virtual amplifier between the states Away, Application and Bootloader. Each host
 * transfer goes to ApplicationMode as text lines or to BootloaderMode as one request, and the
 * replies go out through the host after the configured delay. Every delayed action goes through
 * Later, which tags the task with m_presence; each departure and each refused arrival bumps that
 * counter, so tasks scheduled earlier are dropped. Restarts and mode switches go through
 * Reenumerate, which may first wait timings.leave, then leaves and reappears after
 * timings.reenumerate in the mode that the flash signature and the faults allow.
 */
#include "amplifier.h"

#include <algorithm>
#include <cstdlib>

#include "firmware_header.h"

namespace jxsim {

namespace {

constexpr std::string_view kApplicationMark = "$CUF:0:37";
constexpr std::string_view kBootloaderMark = "$CUF:3:37";

}  // namespace

Amplifier::Amplifier(AmplifierHost& host, AmplifierIdentity identity, FlashMemory flash,
                     AmplifierSettings powerOn, AmplifierTimings timings)
    : m_host(host),
      m_identity(std::move(identity)),
      m_flash(std::move(flash)),
      m_powerOn(powerOn),
      m_current(powerOn),
      m_timings(timings) {}

// A configured override wins in both modes. Otherwise the serial differs between the modes, and
// Appear publishes it, so a host sees a different serial after a switch.
std::string Amplifier::Serial() const {
  if (m_identity.serialOverride) {
    return *m_identity.serialOverride;
  }
  return std::string(m_mode == AmplifierMode::Bootloader ? kBootloaderMark : kApplicationMark);
}

std::string Amplifier::FirmwareVersion() const {
  return FirmwareHeader::Read(m_flash).Version();
}

// Valid only when the signature of the page chosen by the device code equals
// FlashMemory::kExpectedSignature exactly; PlugIn and Reenumerate pick the application only then.
bool Amplifier::SignatureValid() const {
  return m_flash.Signature(SignaturePageFor(m_identity.deviceCode)) ==
         FlashMemory::kExpectedSignature;
}

void Amplifier::PlugIn() {
  // Does nothing while already on the bus, so repeated plug-ins never re-enumerate.
  if (m_mode != AmplifierMode::Away) {
    return;
  }
  ++m_presence;  // a return that was still under way is superseded
  m_returning = false;
  Appear(SignatureValid() && !m_faults.stayInBootloader ? AmplifierMode::Application
                                                        : AmplifierMode::Bootloader);
}

void Amplifier::Unplug() {
  Leave();
}

// The application start restores m_current from the power-on settings; the bootloader start
// restarts BootloaderMode and the request count that LeaveAtRequest is compared with.
void Amplifier::Appear(AmplifierMode mode) {
  m_mode = mode;
  m_resetting = false;
  m_departing = false;
  if (mode == AmplifierMode::Application) {
    // Every start of the application loads the power-on settings.
    m_current = m_powerOn;
  } else {
    m_bootloader.Enter();
    m_bootloaderRequests = 0;
  }
  DeviceStrings strings;
  strings.serial = Serial();
  strings.description = m_identity.hardwareModel + " USB Amplifier";
  strings.link = m_identity.link;
  strings.vendorId = m_identity.vendorId;
  strings.productId = m_identity.productId;
  // When the host refuses the attach, the amplifier goes back to Away, and the presence bump drops
  // every task scheduled before.
  if (!m_host.Appear(mode, strings)) {
    m_mode = AmplifierMode::Away;
    ++m_presence;
    return;
  }
  m_host.Changed();  // saved state tells whether it is on the bus
}

void Amplifier::Leave() {
  // Bumped even when already away, so pending returns, replies and resets never run after an
  // unplug or a LeaveNow fault.
  ++m_presence;
  m_returning = false;
  m_departing = false;
  // Already away: no host call is made, so Disappear and Changed come once per departure.
  if (m_mode == AmplifierMode::Away) {
    return;
  }
  m_mode = AmplifierMode::Away;
  m_resetting = false;
  m_host.Disappear();
  m_host.Changed();
}

void Amplifier::Reenumerate(bool bootloader) {
  // Runs in two passes when timings.leave is positive. The first marks m_departing, which makes
  // OnTransfer ignore transfers, and schedules itself. The second leaves and schedules the return.
  // For example, leave 100 ms and reenumerate 500 ms: the amplifier is gone 100 ms after the
  // request and back 600 ms after it.
  if (m_timings.leave.count() > 0 && !m_departing) {
    m_departing = true;
    Later(m_timings.leave, [this, bootloader] { Reenumerate(bootloader); });
    return;
  }
  Leave();
  // Set after Leave, which clears it, so Plugged() stays true while the amplifier is away only to
  // come back.
  m_returning = true;
  Later(m_timings.reenumerate, [this, bootloader] {
    m_returning = false;
    // A bootloader switch always comes back in bootloader mode; a restart comes back in the
    // application only with a valid signature and no StayInBootloader fault.
    const bool application = !bootloader && SignatureValid() && !m_faults.stayInBootloader;
    Appear(application ? AmplifierMode::Application : AmplifierMode::Bootloader);
  });
}

void Amplifier::Later(std::chrono::microseconds delay, std::function<void()> task) {
  // The presence is captured when the task is scheduled, so an arrival as well as a departure
  // before the delay ends turns the task into a no-op.
  m_host.Schedule(delay, [this, presence = m_presence, task = std::move(task)] {
    if (presence == m_presence) {
      task();
    }
  });
}

void Amplifier::Emit(std::string bytes, std::chrono::microseconds extra) {
  if (m_mode == AmplifierMode::Away || bytes.empty()) {
    return;
  }
  const std::chrono::microseconds delay = m_timings.replyDelay + extra;
  // With a total delay of zero or less, the bytes go out within the current call; otherwise they
  // wait in the host's schedule, where equal delays keep their order.
  if (delay.count() <= 0) {
    m_host.Send(bytes);
    return;
  }
  Later(delay, [this, bytes = std::move(bytes)] { m_host.Send(bytes); });
}

void Amplifier::SetFault(const AmplifierFault& fault) {
  using Kind = AmplifierFault::Kind;
  switch (fault.kind) {
    case Kind::LeaveNow:
      Leave();
      break;
    case Kind::LeaveAtRequest:
      m_faults.leaveAtRequest = fault.number;
      break;
    case Kind::LeaveAtPage:
      m_faults.leaveAtPage = fault.number;
      break;
    case Kind::StopAnswering:
      m_faults.stopAll = true;
      break;
    case Kind::StopAnsweringCode:
      m_faults.stopCode = fault.code;
      break;
    case Kind::AnswerLate:
      // With no page range and a full share, the fault becomes the plain delay for every reply.
      // Anything narrower goes through LimitedLateness: toPage defaults to fromPage, so one page
      // needs only fromPage, and the share count restarts.
      if (fault.fromPage < 0 && fault.percent >= 100) {
        m_timings.replyDelay = fault.delay;
      } else {
        m_faults.lateDelay = fault.delay;
        m_faults.lateFromPage = fault.fromPage;
        m_faults.lateToPage = fault.toPage < 0 ? fault.fromPage : fault.toPage;
        m_faults.latePercent = std::clamp(fault.percent, 1, 100);
        m_faults.lateReplies = 0;
      }
      break;
    case Kind::WrongCrc:
      // A negative count is passed on as 0.
      m_bootloader.CorruptCrc(fault.number, std::max(fault.times, 0));
      break;
    case Kind::IgnoreBootloaderSwitch:
      m_faults.ignoreSwitch = true;
      break;
    case Kind::StayInBootloader:
      m_faults.stayInBootloader = true;
      break;
    case Kind::Clear:
      // Resets every fault field, the plain reply delay and the CRC corruption; the other timings
      // and the current mode stay as they are.
      m_faults = Faults{};
      m_timings.replyDelay = std::chrono::milliseconds{0};
      m_bootloader.CorruptCrc(-1, 0);
      break;
  }
}

std::chrono::microseconds Amplifier::LimitedLateness(int page) {
  if (m_faults.lateDelay.count() <= 0) {
    return {};
  }
  // Only a range set through fromPage limits by page. Application lines pass -1, which lies
  // outside any such range, so they are late only when fromPage is -1.
  if (m_faults.lateFromPage >= 0 && (page < m_faults.lateFromPage || page > m_faults.lateToPage)) {
    return {};
  }
  // The share is spread evenly and the same on every run: reply n is late when the count of
  // late replies due after it is one more than after the one before it.
  const int n = ++m_faults.lateReplies;
  const int percent = m_faults.latePercent;
  // With 50 percent: n=1 gives 0 vs 0 (on time), n=2 gives 1 vs 0 (late), n=3 gives 1 vs 1, n=4
  // gives 2 vs 1, so every second reply is late; with 100 percent every reply is late.
  if (n * percent / 100 == (n - 1) * percent / 100) {
    return {};
  }
  return m_faults.lateDelay;
}

bool Amplifier::StopsAnswering(std::string_view code) const {
  // An empty stop code matches nothing, so no line is silenced until StopAnsweringCode sets one.
  return !m_faults.stopCode.empty() && code == m_faults.stopCode;
}

void Amplifier::OnTransfer(std::string_view bytes) {
  // Every transfer is counted and logged, including those ignored while answering is stopped,
  // while a departure is pending or while the amplifier is away.
  ++m_transfersReceived;
  m_host.Received(bytes);
  if (m_faults.stopAll || m_departing) {
    return;
  }
  if (m_mode == AmplifierMode::Application) {
    HandleLines(bytes);
  } else if (m_mode == AmplifierMode::Bootloader) {
    HandleRequest(bytes);
  }
}

void Amplifier::HandleLines(std::string_view transfer) {
  for (std::string_view line : ApplicationMode::SplitLines(transfer)) {
    // A reset, a switch or a departure drops whatever else the transfer held.
    if (m_resetting || m_mode != AmplifierMode::Application) {
      return;
    }
    // The code is the three characters after the first; lines shorter than four characters are
    // never silenced here.
    if (line.size() >= 4 && StopsAnswering(line.substr(1, 3))) {
      continue;
    }
    ApplicationMode::Answer answer = m_application.HandleLine(line);
    using Action = ApplicationMode::Answer::Action;
    switch (answer.action) {
      case Action::None:
        break;
      case Action::Reply: {
        // Counted once per line, not once per transfer of its reply.
        const std::chrono::microseconds late = LimitedLateness(-1);
        for (std::string& transfer : answer.transfers) {
          Emit(std::move(transfer), late);
        }
        break;
      }
      case Action::Reset:
        // Until the reset ends, the check at the top drops every line, in this transfer and in
        // later ones; after kResetTime the settings return to power-on and $SRS is sent.
        m_resetting = true;
        Later(kResetTime, [this] {
          m_resetting = false;
          m_current = m_powerOn;
          Emit("$SRS\r\n");
        });
        break;
      case Action::EnterBootloader:
        if (!m_faults.ignoreSwitch) {
          Reenumerate(true);
        }
        break;
    }
    // SDF and SDI report a kept-state change, so the host can save the power-on settings and the
    // identity.
    if (answer.keptStateChanged) {
      m_host.Changed();
    }
  }
}

void Amplifier::HandleRequest(std::string_view request) {
  ++m_bootloaderRequests;
  const uint8_t code = static_cast<uint8_t>(request[0]);
  // Counted from the first request after entering the bootloader; the fault fires once and is then
  // cleared, and the leaving request gets no answer.
  if (m_faults.leaveAtRequest == m_bootloaderRequests) {
    m_faults.leaveAtRequest = 0;
    Leave();
    return;
  }
  // Only a two-byte selection matches the page fault, with the page in the second byte.
  if (code == BootloaderMode::kSelectPage && request.size() == 2 && m_faults.leaveAtPage >= 0 &&
      static_cast<uint8_t>(request[1]) == m_faults.leaveAtPage) {
    m_faults.leaveAtPage = -1;
    Leave();
    return;
  }
  if (!m_faults.stopCode.empty()) {
    char* end = nullptr;
    // For bootloader requests, the stop code is read as a hex number and compared with the first
    // byte; a code that is not entirely hex, such as QDI, never matches.
    const long stopped = std::strtol(m_faults.stopCode.c_str(), &end, 16);
    if (end && *end == '\0' && stopped == code) {
      return;
    }
  }
  BootloaderMode::Answer answer = m_bootloader.HandleRequest(request);
  // After the request, so that a selection counts for the page it selects.
  const std::chrono::microseconds late = answer.outputs.empty()
                                             ? std::chrono::microseconds{}
                                             : LimitedLateness(m_bootloader.SelectedPage());
  // Requests that change flash are reported to the host whatever their answer was.
  if (code == BootloaderMode::kErasePage || code == BootloaderMode::kWriteHalfPage ||
      code == BootloaderMode::kWriteSignature) {
    m_host.Changed();
  }
  // A restart answer sends none of its outputs; the amplifier leaves and comes back by the restart
  // rule.
  if (answer.restart) {
    Reenumerate(false);
    return;
  }
  for (BootloaderMode::Output& output : answer.outputs) {
    Emit(std::move(output.bytes), output.delay + late);
  }
}

}  // namespace jxsim
