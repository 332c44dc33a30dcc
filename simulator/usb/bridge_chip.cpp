/*
 * Implements the host-facing USB side of a bridge chip: fixed descriptors built byte by byte, a
 * control-request handler that answers standard requests and tracks the vendor enable and line
 * state, and two bulk pipes. Host writes collect in m_pendingOut until a short or zero-length
 * packet ends a transfer, and are then cut into amplifier transfers. Device output goes the other
 * way through Queue into m_packets and out through TakeIn. Disabling the chip or a purge request
 * empties both directions, so data from before is never delivered after.
 */
#include "bridge_chip.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace jxsim {

namespace {

constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kTypeStandard = 0x00;
constexpr uint8_t kTypeVendor = 0x40;

constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kClearFeature = 0x01;
constexpr uint8_t kSetFeature = 0x03;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kGetConfiguration = 0x08;
constexpr uint8_t kSetConfiguration = 0x09;
constexpr uint8_t kGetInterface = 0x0A;
constexpr uint8_t kSetInterface = 0x0B;

// The bridge's own requests (vendor, host to device).
constexpr uint8_t kRequestEnable = 0x00;
constexpr uint16_t kEnable = 0xFFFF;
constexpr uint16_t kDisable = 0x0000;
constexpr uint8_t kRequestLine = 0x02;
constexpr uint16_t kLinePurge = 0x0001;
constexpr uint16_t kLineOpen = 0x0002;
constexpr uint16_t kLineClose = 0x0004;

enum : uint8_t { kDescriptorDevice = 1, kDescriptorConfiguration = 2, kDescriptorString = 3 };
enum : uint8_t { kStringManufacturer = 1, kStringProduct = 2, kStringSerial = 3 };

// Reads a little-endian 16-bit field, as setup packets carry them: bytes 0x34, 0x12 give 0x1234.
// The caller must ensure `at + 1` is in range.
uint16_t Word(std::string_view bytes, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}

void PutWord(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// Hex without a prefix; from_chars stops at the first non-hex character ("12zz" gives 0x12) and
// leaves 0 when nothing parses.
uint16_t ParseId(const std::string& text) {
  uint16_t id = 0;
  std::from_chars(text.data(), text.data() + text.size(), id, 16);
  return id;
}

// A string descriptor holds at most 126 UTF-16 units; the strings are ASCII.
std::string Utf16Descriptor(std::string_view text) {
  // The cap keeps the length byte in range: 2 + 2 * 126 = 254. "AB" becomes 06 03 41 00 42 00,
  // each ASCII byte widened to a little-endian UTF-16 unit.
  text = text.substr(0, 126);
  std::string out;
  out.push_back(static_cast<char>(2 + 2 * text.size()));
  out.push_back(static_cast<char>(kDescriptorString));
  for (const char c : text) {
    PutWord(out, static_cast<uint8_t>(c));
  }
  return out;
}

}  // namespace

// m_strings is declared before the two ids, so it is already moved in when they are parsed from
// it.
BridgeChip::BridgeChip(DeviceStrings strings)
    : m_strings(std::move(strings)),
      m_vendorId(ParseId(m_strings.vendorId)),
      m_productId(ParseId(m_strings.productId)) {}

// 18 bytes; the three string indexes point at what StringDescriptor serves.
std::string BridgeChip::DeviceDescriptor(uint16_t vendorId, uint16_t productId) {
  std::string d;
  d.push_back(18);
  d.push_back(kDescriptorDevice);
  PutWord(d, 0x0200);  // USB 2.0
  d.push_back(0);      // class per interface
  d.push_back(0);
  d.push_back(0);
  d.push_back(static_cast<char>(kPacketSize));
  PutWord(d, vendorId);
  PutWord(d, productId);
  PutWord(d, 0x0100);  // device release
  d.push_back(kStringManufacturer);
  d.push_back(kStringProduct);
  d.push_back(kStringSerial);
  d.push_back(1);  // one configuration
  return d;
}

std::string BridgeChip::ConfigurationDescriptor() {
  std::string c;
  c.push_back(9);
  c.push_back(kDescriptorConfiguration);
  // wTotalLength covers the configuration, the interface and both endpoint descriptors: 9 + 9 + 7
  // + 7 = 32 bytes.
  PutWord(c, 9 + 9 + 7 + 7);
  c.push_back(1);                        // one interface
  c.push_back(1);                        // configuration value
  c.push_back(0);                        // no string
  c.push_back(static_cast<char>(0x80));  // bus powered
  c.push_back(50);                       // 100 mA
  // Interface 0: vendor specific, two bulk endpoints.
  c.push_back(9);
  // Interface descriptor: type 4, number 0, alternate 0, two endpoints, class 0xFF, named by the
  // product string.
  c.push_back(4);
  c.push_back(0);
  c.push_back(0);
  c.push_back(2);
  c.push_back(static_cast<char>(0xFF));
  c.push_back(0);
  c.push_back(0);
  c.push_back(kStringProduct);
  for (const uint8_t endpoint : {kBulkIn, kBulkOut}) {
    c.push_back(7);
    // Endpoint descriptor type 5; the trailing 0 is the polling interval, unused for bulk.
    c.push_back(5);
    c.push_back(static_cast<char>(endpoint));
    c.push_back(2);  // bulk
    PutWord(c, kPacketSize);
    c.push_back(0);
  }
  return c;
}

std::string BridgeChip::SysfsDescriptors() const {
  return DeviceDescriptor(m_vendorId, m_productId) + ConfigurationDescriptor();
}

std::optional<std::string> BridgeChip::StringDescriptor(uint8_t index) const {
  switch (index) {
    case 0:
      return std::string{4, kDescriptorString, 0x09, 0x04};  // English (United States)
    case kStringManufacturer:
      return Utf16Descriptor(kManufacturer);
    case kStringProduct:
      return Utf16Descriptor(m_strings.description);
    case kStringSerial:
      return Utf16Descriptor(m_strings.serial);
    default:
      return std::nullopt;
  }
}

std::string BridgeChip::Describe(std::string_view setup) {
  if (setup.size() < 8) {
    return "short setup";
  }
  const uint8_t requestType = static_cast<uint8_t>(setup[0]);
  const uint8_t request = static_cast<uint8_t>(setup[1]);
  const uint16_t value = Word(setup, 2);
  // Only exactly 0x80 (device-to-host, standard, device recipient) is named; other GET_DESCRIPTOR
  // variants fall through to the hex form.
  if (requestType == 0x80 && request == kGetDescriptor) {
    switch (value >> 8) {
      case kDescriptorDevice:
        return "device";
      case kDescriptorConfiguration:
        return "configuration";
      case kDescriptorString:
        return "string " + std::to_string(value & 0xFF);
      default:
        break;
    }
  }
  if (requestType == kTypeVendor && request == kRequestEnable && value == kEnable) {
    return "enable";
  }
  if (requestType == kTypeVendor && request == kRequestEnable && value == kDisable) {
    return "disable";
  }
  // Line bits can come together: value 3 gives "purge, line open". A value with none of the three
  // bits falls through to hex.
  if (requestType == kTypeVendor && request == kRequestLine) {
    std::string text;
    for (const auto& [bit, name] :
         {std::pair{kLinePurge, "purge"}, std::pair{kLineOpen, "line open"},
          std::pair{kLineClose, "line close"}}) {
      if ((value & bit) != 0) {
        text += (text.empty() ? "" : ", ") + std::string(name);
      }
    }
    if (!text.empty()) {
      return text;
    }
  }
  char hex[48];
  std::snprintf(hex, sizeof hex, "request %02x %02x %04x", requestType, request, value);
  return hex;
}

// Standard requests are answered whatever the direction bit; vendor requests are accepted only
// host-to-device; everything else stalls. OUT data is not read by any request handled here.
BridgeChip::ControlResult BridgeChip::Control(std::string_view setup, std::string_view outData) {
  ControlResult result;
  if (setup.size() < 8) {
    result.stalled = true;
    return result;
  }
  const uint8_t requestType = static_cast<uint8_t>(setup[0]);
  const uint8_t request = static_cast<uint8_t>(setup[1]);
  const uint16_t value = Word(setup, 2);
  const uint16_t length = Word(setup, 6);
  const bool in = (requestType & kDirectionIn) != 0;
  // Truncates to the host's wLength: a first GET_DESCRIPTOR asking 8 bytes gets the first 8 of the
  // 18-byte device descriptor.
  auto answer = [&](std::string data) {
    data.resize(std::min<std::size_t>(data.size(), length));
    result.data = std::move(data);
  };
  if ((requestType & kTypeMask) == kTypeStandard) {
    switch (request) {
      case kGetDescriptor: {
        const uint8_t type = static_cast<uint8_t>(value >> 8);
        const uint8_t index = static_cast<uint8_t>(value & 0xFF);
        if (type == kDescriptorDevice) {
          answer(DeviceDescriptor(m_vendorId, m_productId));
        } else if (type == kDescriptorConfiguration && index == 0) {
          answer(ConfigurationDescriptor());
        } else if (std::optional<std::string> text;
                   type == kDescriptorString && (text = StringDescriptor(index))) {
          answer(*text);
        } else {
          result.stalled = true;
        }
        return result;
      }
      case kGetStatus:
        answer(std::string(2, '\0'));
        return result;
      case kGetConfiguration:
        answer(std::string(1, static_cast<char>(m_configuration)));
        return result;
      case kSetConfiguration:
        // Any value is stored and echoed back by GET_CONFIGURATION; nothing else depends on it.
        m_configuration = static_cast<uint8_t>(value);
        return result;
      case kGetInterface:
        answer(std::string(1, '\0'));
        return result;
      case kSetInterface:
      case kClearFeature:
      case kSetFeature:
        return result;
      default:
        result.stalled = true;
        return result;
    }
  }
  (void)outData;
  if ((requestType & kTypeMask) == kTypeVendor && !in) {
    // Enable values other than the two known ones stall.
    if (request == kRequestEnable && (value == kEnable || value == kDisable)) {
      m_enabled = value == kEnable;
      // Disabling closes the line and discards queued output and unfinished host data, so nothing
      // crosses a disable.
      if (!m_enabled) {
        m_lineOpen = false;
        m_packets.clear();
        m_queuedBytes = 0;
        m_pendingOut.clear();
      }
      return result;
    }
    if (request == kRequestLine) {
      if ((value & kLinePurge) != 0) {
        m_packets.clear();
        m_queuedBytes = 0;
        m_pendingOut.clear();
      }
      if ((value & kLineOpen) != 0) {
        m_lineOpen = true;
      }
      if ((value & kLineClose) != 0) {
        m_lineOpen = false;
      }
      return result;
    }
  }
  result.stalled = true;
  return result;
}

// Example: a 128-byte write is two whole packets, so it stays pending; a following 10-byte write
// ends it and yields one 138-byte transfer. 5000 unended bytes yield a 4096-byte transfer and keep
// 904 pending.
std::vector<std::string> BridgeChip::BulkOut(std::string_view bytes, bool zeroPacket) {
  std::vector<std::string> transfers;
  m_pendingOut.append(bytes);
  // An empty write counts as the zero-length packet that ends a run of whole packets.
  const bool ended = bytes.empty() || bytes.size() % kPacketSize != 0 || zeroPacket;
  // A run of whole packets longer than the amplifier takes at once is handed over in pieces.
  while (m_pendingOut.size() > kMaxTransfer || (ended && !m_pendingOut.empty())) {
    const std::size_t take = std::min(m_pendingOut.size(), kMaxTransfer);
    transfers.push_back(m_pendingOut.substr(0, take));
    m_pendingOut.erase(0, take);
  }
  return transfers;
}

// Example: 100 bytes queue as 64 and 36; 128 bytes queue as 64, 64 and a zero-length packet so the
// host's read ends.
void BridgeChip::Queue(std::string_view bytes) {
  if (!m_lineOpen || bytes.empty()) {
    return;
  }
  for (std::size_t at = 0; at < bytes.size(); at += kPacketSize) {
    m_packets.emplace_back(bytes.substr(at, kPacketSize));
  }
  if (bytes.size() % kPacketSize == 0) {
    m_packets.emplace_back();
  }
  // m_queuedBytes counts payload only, so zero-length packets never count toward kMaxQueued.
  m_queuedBytes += bytes.size();
  // Drops whole packets from the front, oldest first, until the total is back within the limit.
  while (m_queuedBytes > kMaxQueued && !m_packets.empty()) {
    m_queuedBytes -= m_packets.front().size();
    m_packets.pop_front();
  }
}

// Example: capacity 256 and queued 64, 64, "" take 64, then 64, then the zero-length one, which is
// short and stops the read with 128 bytes. If the first packet does not fit, an empty string
// returns and the packets stay queued.
std::optional<std::string> BridgeChip::TakeIn(std::size_t capacity) {
  if (m_packets.empty()) {
    return std::nullopt;
  }
  std::string data;
  while (!m_packets.empty() && data.size() + m_packets.front().size() <= capacity) {
    std::string packet = std::move(m_packets.front());
    m_packets.pop_front();
    m_queuedBytes -= packet.size();
    const bool shortPacket = packet.size() < kPacketSize;
    data += packet;
    // Also stops once another full packet could not fit, so a partial packet is never taken.
    if (shortPacket || data.size() + kPacketSize > capacity) {
      break;
    }
  }
  return data;
}

}  // namespace jxsim
