/*
 * Connects one simulated amplifier to a device face. It forwards host transfers to the Amplifier
 * built by Create, attaches and detaches itself under its name, splits output into pieces the face
 * takes, and reports events and optional transfer logs to a listener. Create must run before any
 * transfer or Appear, because both use the Amplifier. Appear and Schedule call shared_from_this
 * and weak_from_this, so the object must be owned by a shared_ptr.
 */
#include "amplifier_device.h"

#include <cstdio>

namespace jxsim {

namespace {

const char* ModeName(AmplifierMode mode) {
  switch (mode) {
    case AmplifierMode::Application:
      return "application";
    case AmplifierMode::Bootloader:
      return "bootloader";
    default:
      return "away";
  }
}

}  // namespace

void AmplifierDevice::Create(AmplifierIdentity identity, FlashMemory flash,
                             AmplifierSettings powerOn, AmplifierTimings timings) {
  m_amplifier =
      std::make_unique<Amplifier>(*this, std::move(identity), std::move(flash), powerOn, timings);
}

void AmplifierDevice::OnTransfer(std::string_view bytes) {
  m_amplifier->OnTransfer(bytes);
}

bool AmplifierDevice::Appear(AmplifierMode mode, const DeviceStrings& strings) {
  m_attachError.clear();
  if (!m_face.Attach(m_name, strings, shared_from_this(), &m_attachError)) {
    m_listener.OnEvent(m_name + ": cannot attach: " + m_attachError);
    return false;
  }
  // A switch is reported only between two present modes; coming back from Away logs just the
  // attach line.
  if (m_lastMode != AmplifierMode::Away && m_lastMode != mode) {
    m_listener.OnEvent(m_name + ": switched from " + ModeName(m_lastMode) + " to " +
                       ModeName(mode) + " mode");
  }
  m_lastMode = mode;
  std::string line = m_name + ": attached in " + ModeName(mode) + " mode, serial " + strings.serial;
  // The firmware version appears only in application mode, shown as (none) when it is empty.
  if (mode == AmplifierMode::Application) {
    const std::string version = m_amplifier->FirmwareVersion();
    line += ", firmware " + (version.empty() ? std::string("(none)") : version);
  }
  m_listener.OnEvent(line);
  m_listener.OnModeChanged(m_name);
  return true;
}

void AmplifierDevice::Disappear() {
  m_face.Detach(m_name);
  m_listener.OnEvent(m_name + ": detached");
  m_listener.OnModeChanged(m_name);
}

void AmplifierDevice::Send(std::string_view bytes) {
  if (m_logTransfers) {
    // Traffic is shown as hex whenever the amplifier is not in application mode.
    m_listener.OnTransferLog(m_name + " -> " +
                             Describe(bytes, m_amplifier->Mode() != AmplifierMode::Application));
  }
  // A face takes at most 4096 bytes at once; longer output goes as several.
  constexpr std::size_t kMaxMessage = 4096;
  for (std::size_t pos = 0; pos < bytes.size(); pos += kMaxMessage) {
    m_face.Send(m_name, bytes.substr(pos, kMaxMessage));
  }
}

void AmplifierDevice::Schedule(std::chrono::microseconds delay, std::function<void()> task) {
  // The task holds only a weak pointer, so a task still queued after the device has been destroyed
  // does nothing.
  m_face.Post(delay, [weak = weak_from_this(), task = std::move(task)] {
    if (auto self = weak.lock()) {
      task();
    }
  });
}

void AmplifierDevice::Changed() {
  m_listener.OnKeptStateChanged(m_name);
}

void AmplifierDevice::Received(std::string_view bytes) {
  if (m_logTransfers) {
    m_listener.OnTransferLog(m_name + " <- " +
                             Describe(bytes, m_amplifier->Mode() != AmplifierMode::Application));
  }
}

// Binary output shows at most 24 bytes as hex. Text output shows at most 96 bytes in quotes, with
// CR, LF, quote, backslash and other non-printable bytes escaped. Example: 30 binary bytes give 24
// hex pairs followed by " ... (30 bytes)".
std::string AmplifierDevice::Describe(std::string_view bytes, bool binary) {
  constexpr std::size_t kShown = 24;
  std::string text;
  char buffer[8];
  if (binary) {
    for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
      std::snprintf(buffer, sizeof buffer, i == 0 ? "%02X" : " %02X",
                    static_cast<unsigned>(static_cast<uint8_t>(bytes[i])));
      text += buffer;
    }
  } else {
    text.push_back('"');
    for (std::size_t i = 0; i < bytes.size() && i < kShown * 4; ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == '\r') {
        text += "\\r";
      } else if (c == '\n') {
        text += "\\n";
      } else if (c == '"' || c == '\\') {
        text += '\\';
        text += static_cast<char>(c);
      } else if (c < 0x20 || c > 0x7E) {
        std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
        text += buffer;
      } else {
        text += static_cast<char>(c);
      }
    }
    text.push_back('"');
  }
  const std::size_t shown = binary ? kShown : kShown * 4;
  if (bytes.size() > shown) {
    text += " ... (" + std::to_string(bytes.size()) + " bytes)";
  }
  return text;
}

}  // namespace jxsim
