// The updater window's hold on one amplifier: finding and opening it, reading its identity,
// and the command exchange with an amplifier that runs its application. Everything runs on
// the caller's thread and blocks it for the time-outs given below; every bridge call goes
// through the one bridge lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "amplifier_listing.h"
#include "bridge_api.h"
#include "device_state.h"
#include "identity.h"
#include "locked_bridge.h"

namespace jx::amplifier {

// An amplifier sent away by an update (into its bootloader, or out of it after programming),
// remembered by its link name until its return in application mode has been handled.
struct AwaitedReturn {
  bool needsLegacyInit = false;  // it runs early firmware that needs the legacy set-up
  bool left = false;             // it has been seen away from the bus or in its bootloader
  std::string model;             // what it reported before the update
  std::string versionBefore;
  bool failureRecorded = false;  // the current attempt's failure has been reported
  bool programmed = false;       // the latest attempt programmed and sealed it without error
};

class DeviceAccess {
 public:
  static constexpr uint32_t kNoDeviceIndex = 0xFFFF;
  // Reply sizes of RunScript: one reply per line, or every reply until a read stays empty.
  static constexpr std::size_t kLineReplySize = 64;
  static constexpr std::size_t kCollectReplySize = 1024;
  // Reply sizes of the identity queries: each text holds at most this less one byte.
  static constexpr std::size_t kBannerReplySize = 64;
  static constexpr std::size_t kTextReplySize = 32;
  static constexpr std::size_t kTimeReplySize = 20;

  explicit DeviceAccess(const BridgeApi& api);
  // Closes an amplifier that is still open (sends nothing to it).
  ~DeviceAccess();
  DeviceAccess(const DeviceAccess&) = delete;
  DeviceAccess& operator=(const DeviceAccess&) = delete;

  // Closes any open amplifier, then opens the first bridge device with the amplifier's
  // vendor and product ids and sets the state from its serial-number mark. Amplifiers whose
  // return is awaited are looked at first. In application mode it reads the identity:
  // "$QDI:1" with up to 10 attempts of 100 ms (about 1.1 s when it never answers), then
  // items 4, 5, 2, 3, 6, 7 with one attempt of 100 ms each.
  // An amplifier in application mode is AppAfterBoot only when its return is awaited and it
  // has left meanwhile; one still awaited that never left ignored the switch to its
  // bootloader: it is AppMode, no longer awaited, and TakeSwitchIgnored() tells it once.
  // When nothing could be opened because another program holds an amplifier open (while
  // returns are awaited: an awaited one), the whole discovery is tried again, every 50 ms
  // for up to kBusyRetry: a console's probe of a newly attached amplifier holds it for a
  // moment. One that the previous discovery found held as well is tried once, not waited
  // for. BusyLink() then names it.
  void DiscoverDevice();
  // How long discovery tries again an amplifier that another program holds open.
  static constexpr std::chrono::milliseconds kBusyRetry{2000};
  // The link name of the amplifier that the latest discovery could not open because another
  // program holds it; empty when it opened one or found none held.
  std::string BusyLink() const { return m_busyLinks.empty() ? std::string() : m_busyLinks[0]; }

  // Closes the open amplifier (if any), empties the identity and sets the state to
  // `newState`, or to NoDevice when it is negative.
  void CloseDevice(int newState);

  // Sends `command` unchanged (empty: only read) and reads one reply of at most
  // `replySize` - 1 bytes into `reply` (null or size 0: read nothing). `timeoutMs` is the
  // bridge's read and write time-out during the exchange (0 keeps the current ones),
  // restored afterwards; with own waits, the wait for the reply instead (0: the current read
  // time-out), and the process-wide time-outs are left alone. Up to `attempts` attempts, 10 ms
  // apart. With `echoLength` > 0 the reply must begin with the command's echo, which is removed.
  // True when an attempt gave a non-empty reply (with no reply to read: wrote at least one byte).
  bool ExchangeCommand(std::string* reply, std::size_t replySize, std::string_view command,
                       uint32_t timeoutMs, int attempts, std::size_t echoLength);

  // Sends each non-empty line of `script` (CR, LF or both end a line) without its line
  // end, one attempt each with 200 ms for the reply (1500 ms for "$SRS", then a 500 ms
  // pause). Returns the replies, each followed by LF. With kLineReplySize one reply per
  // line; with any other size it goes on reading, 200 ms per read, until a read brings
  // nothing, or until a line's replies reach kCollectLimitBytes or have been read for
  // kCollectLimit (an amplifier that keeps talking): ScriptCut() then tells which. Lines
  // that get no reply add nothing.
  std::string RunScript(std::string_view script, std::size_t replySize);
  static constexpr std::size_t kCollectLimitBytes = 64 * 1024;
  static constexpr std::chrono::seconds kCollectLimit{5};
  enum class ScriptCut { None, Size, Time };
  // Whether the latest RunScript stopped reading a line's replies at a limit.
  ScriptCut LastScriptCut() const { return m_scriptCut; }

  // Flushes both directions and writes the 11-byte switch into the bootloader ("$SUF:3:" with
  // the confirmation code and CR LF) in one write; no reply is read. One attempt: after a
  // failed flush or write, 10 ms and false.
  bool SendBootloaderSwitch();
  // Reads the model name again ("$QDI:4", one attempt of 100 ms).
  void RereadModelName();

  // Remembers the open amplifier as sent away (see AwaitedReturn); replaces what was known.
  void AwaitReturnOfOpenDevice(bool needsLegacyInit);
  // What is remembered about the open amplifier, when it is awaited; null otherwise.
  const AwaitedReturn* Awaited() const;
  AwaitedReturn* Awaited();
  // The same for the amplifier of a link name, open or not.
  const AwaitedReturn* AwaitedFor(const std::string& link) const;
  AwaitedReturn* AwaitedFor(const std::string& link);
  // The open amplifier's return has been handled: it is no longer awaited.
  void ReturnHandled();
  // True once after discovery found an awaited amplifier that had never left.
  bool TakeSwitchIgnored();
  // A device named `name` left the bus: an awaited amplifier of that link name has left.
  void NoteRemoval(std::string_view name);

  // The open amplifier was asked to restart out of its bootloader. A bridge chip takes a
  // moment to leave: until its handle, kept open for that, tells that it has left (or for
  // kRestartGrace at most: a restart that was not taken), discovery passes over it while it
  // is still listed in its bootloader, as awaited back, instead of taking it for one that
  // waits to be programmed. A removal seen meanwhile may be an earlier attachment's.
  void RestartRequested();
  static constexpr std::chrono::milliseconds kRestartGrace{2000};
  // Whether an amplifier asked to restart has not been seen to leave yet.
  bool RestartAwaited() const { return m_restart.handle != nullptr; }
  std::size_t AwaitedCount() const { return m_awaited.size(); }

  // The recognised bridge devices attached now (the amplifier's vendor and product ids), in
  // the bridge's order, with their link names and modes; opens none of them. Lists under the
  // shared listing lock, when there is one.
  std::vector<AttachedAmplifier> ListAmplifiers();

  // For several holders in one process, each updating its own amplifier on its own thread:
  // - RestrictToLink: discovery looks only at the device of that link name;
  // - ShareListingLock: the holders' discoveries take turns on `lock` from the listing to the
  //   open, since the bridge's device indices refer to the latest listing of the whole process;
  // - SetOwnWaits: exchanges wait for replies with their own time-outs through transfer
  //   records, and never change the process-wide time-outs that the others rely on.
  void RestrictToLink(std::string link) { m_onlyLink = std::move(link); }
  void ShareListingLock(std::mutex* lock) { m_listingLock = lock; }
  void SetOwnWaits(bool on) { m_bridge.SetOwnWaits(on); }
  // Whether the latest discovery listed the device of the link name given to RestrictToLink.
  bool LinkListed() const { return m_linkListed; }
  // How many amplifiers the latest discovery's listing found attached but could not open
  // for lack of permission (0 when the library cannot tell).
  uint32_t DeniedDevices() const { return m_deniedDevices; }

  bool IsOpen() const { return m_handle != nullptr; }
  // The bridge's link name of the open amplifier (stays the same while it stays attached).
  const std::string& LinkName() const { return m_linkName; }
  SI_HANDLE Handle() const { return m_handle; }
  // The bridge's index of the device examined or opened; kNoDeviceIndex when discovery
  // found nothing.
  uint32_t DeviceIndex() const { return m_deviceIndex; }
  const amplifier::Identity& Identity() const { return m_identity; }
  DeviceState State() const { return m_state; }
  void SetState(DeviceState state) { m_state = state; }
  bool NeedsLegacyInit() const { return m_needsLegacyInit; }
  void SetNeedsLegacyInit(bool needed) { m_needsLegacyInit = needed; }
  LockedBridge& Bridge() { return m_bridge; }

 private:
  enum class Examined { Skip, Open };
  // One pass of DiscoverDevice; the link names of the amplifiers it found held by another
  // program (while returns are awaited: only awaited ones).
  std::vector<std::string> DiscoverOnce();
  Examined ExamineDevice(uint32_t index, const std::string& link);
  std::string LinkNameOf(uint32_t index);
  void ReadIdentity();
  std::string Query(char item, std::size_t replySize, int attempts);
  // Lets go of the handle of the amplifier asked to restart once it has left or the grace
  // has passed.
  void ForgetRestartOnceLeft();
  void ReleaseRestart();

  LockedBridge m_bridge;
  SI_HANDLE m_handle = nullptr;
  uint32_t m_deviceIndex = kNoDeviceIndex;
  amplifier::Identity m_identity;
  DeviceState m_state = DeviceState::NoDevice;
  bool m_needsLegacyInit = false;
  std::string m_linkName;
  std::map<std::string, AwaitedReturn> m_awaited;  // by link name
  bool m_switchIgnored = false;
  ScriptCut m_scriptCut = ScriptCut::None;
  std::string m_onlyLink;
  std::mutex* m_listingLock = nullptr;
  bool m_linkListed = false;
  uint32_t m_deniedDevices = 0;
  std::vector<std::string> m_busyLinks;  // held by another program at the latest discovery
  struct Restart {
    SI_HANDLE handle = nullptr;  // the bootloader's, kept open until it ends
    std::string link;
    std::chrono::steady_clock::time_point asked;
  } m_restart;
};

}  // namespace jx::amplifier
