// The updater window's hold on one amplifier: finding and opening it, reading its identity,
// and the command exchange with an amplifier that runs its application. Everything runs on
// the caller's thread and blocks it for the time-outs given below; every bridge call goes
// through the one bridge lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge_api.h"
#include "device_identity.h"
#include "device_state.h"
#include "locked_bridge.h"

namespace jx {

class DeviceAccess {
 public:
  static constexpr uint32_t kNoDeviceIndex = 0xFFFF;
  // Reply sizes of RunScript: one reply per line, or every reply until a read stays empty.
  static constexpr std::size_t kLineReplySize = 64;
  static constexpr std::size_t kCollectReplySize = 1024;

  explicit DeviceAccess(const BridgeApi& api);
  // Closes an amplifier that is still open (sends nothing to it).
  ~DeviceAccess();
  DeviceAccess(const DeviceAccess&) = delete;
  DeviceAccess& operator=(const DeviceAccess&) = delete;

  // Closes any open amplifier, then opens the first bridge device with the amplifier's
  // vendor and product ids and sets the state from its serial-number mark. In application
  // mode it reads the identity: "$QDI:1" with up to 10 attempts of 100 ms (about 1.1 s
  // when it never answers), then items 4, 5, 2, 3, 6, 7 with one attempt of 100 ms each.
  void DiscoverDevice();

  // Closes the open amplifier (if any), empties the identity and sets the state to
  // `newState`, or to NoDevice when it is negative.
  void CloseDevice(int newState);

  // Sends `command` unchanged (empty: only read) and reads one reply of at most
  // `replySize` - 1 bytes into `reply` (null or size 0: read nothing). `timeoutMs` is the
  // bridge's read and write time-out during the exchange (0 keeps the current ones),
  // restored afterwards. Up to `attempts` attempts, 10 ms apart. With `echoLength` > 0
  // the reply must begin with the command's echo, which is removed. True when an attempt
  // gave a non-empty reply (with no reply to read: wrote at least one byte).
  bool ExchangeCommand(std::string* reply, std::size_t replySize, std::string_view command,
                       uint32_t timeoutMs, int attempts, std::size_t echoLength);

  // Sends each non-empty line of `script` (CR, LF or both end a line) without its line
  // end, one attempt each with 200 ms for the reply (1500 ms for "$SRS", then a 500 ms
  // pause). Returns the replies, each followed by LF. With kLineReplySize one reply per
  // line; with any other size it goes on reading, 200 ms per read, until a read brings
  // nothing. Lines that get no reply add nothing.
  std::string RunScript(std::string_view script, std::size_t replySize);

  bool IsOpen() const { return m_handle != nullptr; }
  SI_HANDLE Handle() const { return m_handle; }
  // The bridge's index of the device examined or opened; kNoDeviceIndex when discovery
  // found nothing.
  uint32_t DeviceIndex() const { return m_deviceIndex; }
  const DeviceIdentity& Identity() const { return m_identity; }
  DeviceState State() const { return m_state; }
  void SetState(DeviceState state) { m_state = state; }
  bool NeedsLegacyInit() const { return m_needsLegacyInit; }
  void SetNeedsLegacyInit(bool needed) { m_needsLegacyInit = needed; }
  LockedBridge& Bridge() { return m_bridge; }

 private:
  enum class Examined { Skip, Open };
  Examined ExamineDevice(uint32_t index);
  void ReadIdentity();
  std::string Query(char item, std::size_t replySize, int attempts);

  LockedBridge m_bridge;
  SI_HANDLE m_handle = nullptr;
  uint32_t m_deviceIndex = kNoDeviceIndex;
  DeviceIdentity m_identity;
  DeviceState m_state = DeviceState::NoDevice;
  bool m_needsLegacyInit = false;
};

}  // namespace jx
