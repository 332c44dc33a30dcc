// The USB function of an amplifier's bridge chip, as a host sees it: its descriptors, the
// standard and vendor control requests, and the bulk pipes in 64-byte packets. It knows nothing
// of how requests reach it (usbfs, a test): callers hand it setup packets and bulk data and
// serialise their calls.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_strings.h"

namespace jxsim {

class BridgeChip {
 public:
  static constexpr uint8_t kBulkOut = 0x01;
  static constexpr uint8_t kBulkIn = 0x81;
  static constexpr std::size_t kPacketSize = 64;
  // The largest transfer the amplifier takes at once; longer runs of packets are cut.
  static constexpr std::size_t kMaxTransfer = 4096;
  // Device output the chip holds for a host that does not read; the oldest goes beyond.
  static constexpr std::size_t kMaxQueued = std::size_t{1} << 20;
  static constexpr const char* kManufacturer = "Orlenta";
  // The kernel driver that takes such chips when nobody has claimed the interface.
  static constexpr const char* kKernelDriver = "usbserial_generic";

  // What a control request came to: data for the host (an IN request), or a stall.
  struct ControlResult {
    bool stalled = false;
    std::string data;
  };

  explicit BridgeChip(DeviceStrings strings);

  // The device descriptor and the configuration descriptor, as sysfs shows them together.
  std::string SysfsDescriptors() const;
  static std::string DeviceDescriptor(uint16_t vendorId, uint16_t productId);
  static std::string ConfigurationDescriptor();
  // String descriptor `index` (0: the language list), or nothing for an unknown index.
  std::optional<std::string> StringDescriptor(uint8_t index) const;

  // A control request as a short text: "enable", "disable", "line open", "line close",
  // "purge", "string 3", "device", "configuration", or the request in hex.
  static std::string Describe(std::string_view setup);
  // One control transfer: the 8-byte setup packet and, for an OUT request, its data.
  ControlResult Control(std::string_view setup, std::string_view outData);

  // One bulk OUT transfer of the host. A transfer ends at a short packet: a host write that is
  // a whole number of packets stays open until a zero-length packet (`zeroPacket`, or a later
  // empty write) or a short packet ends it. Gives the amplifier's transfers that ended.
  std::vector<std::string> BulkOut(std::string_view bytes, bool zeroPacket);

  // Device output: queued as packets while the line is open (dropped otherwise), a whole
  // number of packets followed by a zero-length one so that the host's read ends.
  void Queue(std::string_view bytes);
  // Fills a host read of `capacity` bytes: packets up to the first short one, or while whole
  // packets fit. Nothing while no packet is waiting.
  std::optional<std::string> TakeIn(std::size_t capacity);
  bool HasInput() const { return !m_packets.empty(); }

  // The interface's kernel driver, which the host detaches before it claims the interface.
  bool DriverBound() const { return m_driverBound; }
  void SetDriverBound(bool bound) { m_driverBound = bound; }
  bool Enabled() const { return m_enabled; }
  bool LineOpen() const { return m_lineOpen; }
  const DeviceStrings& Strings() const { return m_strings; }

 private:
  DeviceStrings m_strings;
  uint16_t m_vendorId = 0;
  uint16_t m_productId = 0;
  bool m_enabled = false;
  bool m_lineOpen = false;
  bool m_driverBound = true;
  uint8_t m_configuration = 1;
  std::string m_pendingOut;           // host bytes of a transfer that has not ended yet
  std::deque<std::string> m_packets;  // device output, one packet each ("" a zero-length one)
  std::size_t m_queuedBytes = 0;
};

}  // namespace jxsim
