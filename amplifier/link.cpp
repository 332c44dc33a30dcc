#include "link.h"

#include <cstring>
#include <exception>

#include "port_probe.h"

namespace jx::amplifier {

using jx::CommandCode;

Link::Link(const BridgeApi& bridge, LinkListener* listener)
    : m_bridge(bridge), m_listener(listener) {}

Link::~Link() {
  StopReader();
  CloseDevice();
}

PortInfo* Link::Port(int index) {
  if (index < 0 || index >= static_cast<int>(m_ports.size())) {
    return nullptr;
  }
  return &m_ports[static_cast<std::size_t>(index)];
}

std::optional<std::string> Link::TakeLine() {
  std::lock_guard lock(m_lineLock);
  if (m_receivedLines.empty()) {
    return std::nullopt;
  }
  std::string line = std::move(m_receivedLines.front());
  m_receivedLines.pop_front();
  m_queuedBytes -= line.size();
  return line;
}

std::size_t Link::QueuedLines() {
  std::lock_guard lock(m_lineLock);
  return m_receivedLines.size();
}

std::uint64_t Link::DroppedLines() {
  std::lock_guard lock(m_lineLock);
  return m_droppedLines;
}

std::string Link::LastCommand() {
  std::lock_guard lock(m_lineLock);
  return m_lastCommand;
}

std::string Link::PendingCommand() {
  std::lock_guard lock(m_lineLock);
  return m_pendingCommand;
}

CommandCode Link::LastReplyKind() {
  std::lock_guard lock(m_lineLock);
  return m_lastReplyKind;
}

// ---- Scan ---------------------------------------------------------------------------

void Link::UsePorts(std::vector<PortInfo> ports) {
  ClosePort();
  ++m_scanCount;
  m_returnedPort = -1;
  m_ports = std::move(ports);
  m_portCount = static_cast<int>(m_ports.size());
}

void Link::ScanPorts() {
  ++m_scanCount;
  m_returnedPort = -1;
  PortInfo remembered;
  if (PortInfo* connected = Port(m_connectedPort)) {
    remembered = *connected;
  }
  m_connectedPort = -1;
  m_portCount = 0;
  std::vector<PortInfo>().swap(m_ports);

  // Gives a device that has just arrived or left time to settle in the enumeration.
  std::this_thread::sleep_for(kScanPause);

  uint32_t count = 0;
  SI_STATUS status = SI_SUCCESS;
  {
    std::lock_guard lock(m_usbLock);
    status = m_bridge.GetNumDevices(&count);
  }
  m_deniedDevices = status == SI_SUCCESS ? CountDenied() : 0;
  if (m_deniedDevices > 0) {
    if (LinkListener* listener = m_listener.load()) {
      listener->AccessDenied(m_deniedDevices);
    }
  }
  if (status == SI_SUCCESS) {
    PortProbe probe(m_bridge, m_usbLock);
    for (uint32_t index = 0; index < count; ++index) {
      if (std::optional<PortInfo> entry = probe.Probe(index)) {
        m_ports.push_back(*entry);
      }
    }
  }
  m_portCount = static_cast<int>(m_ports.size());

  if (remembered.kind == PortInfo::kEmpty || m_ports.empty()) {
    ClosePort();
    return;
  }
  for (std::size_t index = 0; index < m_ports.size(); ++index) {
    PortInfo& entry = m_ports[index];
    if (entry.kind != remembered.kind ||
        std::memcmp(entry.linkName, remembered.linkName, sizeof entry.linkName) != 0) {
      continue;
    }
    if (HandleReaches(entry.deviceIndex)) {
      m_connectedPort = static_cast<int>(index);
      KeepIdentity(entry, remembered);
      return;
    }
    // The amplifier left and came back under its link name since the link was opened (a
    // power blip, a re-enumeration): the open handle reaches nothing any more, and keeping
    // it would drop every command while the console shows it connected.
    ClosePort();
    m_returnedPort = static_cast<int>(index);
    return;
  }
  ClosePort();
}

bool Link::HandleReaches(uint32_t deviceIndex) {
  int32_t reaches = 0;
  std::lock_guard lock(m_usbLock);
  return m_linkHandle != nullptr && m_bridge.HandleReachesDevice != nullptr &&
         m_bridge.HandleReachesDevice(m_linkHandle, deviceIndex, &reaches) == SI_SUCCESS &&
         reaches != 0;
}

uint32_t Link::CountDenied() {
  if (m_deniedCounter) {
    return m_deniedCounter();
  }
  if (m_bridge.GetNumDeniedDevices == nullptr) {
    return 0;
  }
  uint32_t denied = 0;
  std::lock_guard lock(m_usbLock);
  return m_bridge.GetNumDeniedDevices(&denied) == SI_SUCCESS ? denied : 0;
}

void Link::KeepIdentity(PortInfo& entry, const PortInfo& remembered) {
  // The bridge lets the scan open the connected amplifier a second time, so the link stays
  // open; but the fresh entry holds only what the probe read. Without the rest, an amplifier
  // up to date would show as needing an update, without its firmware and revision, each
  // time another one comes or goes. A different banner under the same link name is another
  // amplifier (or new firmware): its identity is not the remembered one.
  if (entry.identity.banner != remembered.identity.banner) {
    return;
  }
  entry.identity.hardwareModel = remembered.identity.hardwareModel;
  entry.identity.hardwareRevision = remembered.identity.hardwareRevision;
  entry.identity.firmwareVersion = remembered.identity.firmwareVersion;
  entry.identity.firmwareDate = remembered.identity.firmwareDate;
  entry.identity.firmwareTime = remembered.identity.firmwareTime;
  entry.firmwareStamp = remembered.firmwareStamp;
}

// ---- Open and close -----------------------------------------------------------------

bool Link::OpenPort(int index) {
  const PortInfo* entry = Port(index);
  if (entry == nullptr) {
    return false;
  }
  const uint32_t deviceIndex = entry->deviceIndex;
  ClosePort();
  m_connectedPort = index;

  SI_STATUS status = SI_SUCCESS;
  {
    std::lock_guard lock(m_usbLock);
    SI_HANDLE handle = nullptr;
    status = m_bridge.Open(deviceIndex, &handle);
    m_linkHandle = status == SI_SUCCESS ? handle : nullptr;
  }
  if (status != SI_SUCCESS || m_bridge.FlushBuffers(m_linkHandle, 1, 1) != SI_SUCCESS) {
    ClosePort();
    return false;
  }

  try {
    const auto start = std::make_shared<StartHandshake>();
    m_readerThread = std::thread(&Link::UsbReaderThread, this, m_linkHandle, start);
    start->startSignal.Wait();
    if (start->state.load(std::memory_order_acquire) != 1) {
      ClosePort();
      return false;
    }
  } catch (const std::exception&) {
    ClosePort();
    return false;
  }

  SendCommand(CommandCode::QDI, '1');
  // An amplifier that cannot say its hardware model is taken for one that answers no
  // further items either.
  if (SendCommand(CommandCode::QDI, '2')) {
    for (char item = '3'; item <= '7'; ++item) {
      SendCommand(CommandCode::QDI, item);
    }
  }
  return true;
}

void Link::ClosePort() {
  StopReader();
  CloseDevice();
  m_connectedPort = -1;
  if (LinkListener* listener = m_listener.load()) {
    listener->RefreshRequested();
  }
}

void Link::StopReader() {
  if (m_readerThread.joinable()) {
    m_stopEvent.Set();
    m_readerThread.join();
  }
  m_stopEvent.Reset();
}

void Link::CloseDevice() {
  if (m_linkHandle != nullptr) {
    std::lock_guard lock(m_usbLock);
    m_bridge.Close(m_linkHandle);
  }
  m_linkHandle = nullptr;
}

// ---- Commands -----------------------------------------------------------------------

bool Link::SendCommand(CommandCode code, char channel, std::optional<std::string_view> argument) {
  if (m_linkHandle == nullptr) {
    return false;
  }
  const std::optional<std::string> line = jx::BuildCommand(code, channel, argument);
  if (!line) {
    return false;
  }
  {
    std::lock_guard lock(m_lineLock);
    m_pendingCommand = *line;
    m_answerKind = CommandCode::None;
    m_replySignal.Reset();
  }

  // An answer that comes between the write and the wait keeps the signal raised.
  const bool answered = WriteLine(*line) && m_replySignal.Wait(kAnswerTimeout);

  std::lock_guard lock(m_lineLock);
  m_pendingCommand.clear();
  if (!answered) {
    return false;
  }
  m_lastCommand = *line;
  m_lastReplyKind = m_answerKind;
  if (LinkListener* listener = m_listener.load()) {
    listener->CommandAcked();
  }
  // Held through the pause on purpose: a burst of commands (a fader drag) is paced, and
  // the console sees the last command unchanged while it handles the answer.
  std::this_thread::sleep_for(kAnswerPause);
  return true;
}

bool Link::WriteLine(const std::string& line) {
  SI_TRANSFER* transfer = m_bridge.CreateTransfer();
  if (transfer == nullptr) {
    return false;
  }
  uint32_t written = 0;
  SI_STATUS status = SI_SUCCESS;
  {
    std::lock_guard lock(m_usbLock);
    status = m_bridge.Write(m_linkHandle, line.data(), static_cast<uint32_t>(line.size()), &written,
                            transfer);
  }
  bool done = status == SI_SUCCESS;
  if (status == SI_IO_PENDING) {
    if (m_bridge.WaitTransfer(transfer, -1, static_cast<uint32_t>(kWriteTimeout.count())) == 0) {
      done = m_bridge.GetTransferResult(m_linkHandle, transfer, &written) == SI_SUCCESS;
    } else {
      m_bridge.CancelTransfer(m_linkHandle, transfer);
    }
  }
  m_bridge.DestroyTransfer(transfer);
  return done;
}

// ---- Reader -------------------------------------------------------------------------

void Link::UsbReaderThread(SI_HANDLE handle, std::shared_ptr<StartHandshake> start) {
  SI_TRANSFER* transfer = m_bridge.CreateTransfer();
  start->state.store(transfer != nullptr ? 1 : 2, std::memory_order_release);
  start->startSignal.Set();
  start.reset();
  if (transfer == nullptr) {
    return;
  }

  LineBuffer line;
  char buffer[kReadSize];
  // The stop signal is looked at before every read, not only while a read waits: an
  // amplifier whose output never lets up has every read complete at once, and would
  // otherwise keep the reader, and a ClosePort waiting for it, going for ever.
  while (!m_stopEvent.IsSet()) {
    uint32_t count = 0;
    SI_STATUS status = SI_SUCCESS;
    {
      std::lock_guard lock(m_usbLock);
      status = m_bridge.Read(handle, buffer, kReadSize, &count, transfer);
    }
    if (status == SI_SUCCESS) {
      FeedBytes(line, std::string_view(buffer, count));
      continue;
    }
    if (status == SI_IO_PENDING) {
      if (m_bridge.WaitTransfer(transfer, m_stopEvent.Descriptor(), SI_INFINITE_TIMEOUT) == 0) {
        if (m_bridge.GetTransferResult(handle, transfer, &count) == SI_SUCCESS) {
          FeedBytes(line, std::string_view(buffer, count));
        }
        continue;
      }
      // Stopped, or the wait itself failed: the buffer must be released before leaving.
      m_bridge.CancelTransfer(handle, transfer);
      break;
    }
    // A read that fails at once (the amplifier has gone) would otherwise spin until the
    // console closes the link; the short wait keeps it responsive to the stop signal.
    if (m_stopEvent.Wait(kReadRetryPause)) {
      break;
    }
  }
  m_bridge.DestroyTransfer(transfer);
}

void Link::FeedBytes(LineBuffer& line, std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (!line.inLine) {
      // Bytes outside a line are noise; a line starts at the next "$".
      const std::size_t dollar = bytes.find('$', at);
      if (dollar == std::string_view::npos) {
        return;
      }
      line.inLine = true;
      at = dollar;
    }
    const std::size_t end = bytes.find('\n', at);
    const std::size_t take = (end == std::string_view::npos ? bytes.size() : end + 1) - at;
    if (line.bytes.size() + take > kMaxLineLength) {
      // A device that never ends its line must not make the reader grow without bound;
      // the oversized line is dropped and the next "$" starts afresh.
      line.bytes.clear();
      line.inLine = false;
      at += take;
      continue;
    }
    line.bytes.append(bytes.substr(at, take));
    at += take;
    if (end != std::string_view::npos) {
      DeliverLine(line);
    }
  }
}

void Link::DeliverLine(LineBuffer& line) {
  std::lock_guard lock(m_lineLock);
  m_receivedLines.push_back(line.bytes);
  m_queuedBytes += line.bytes.size();
  // A console that does not keep up loses the oldest lines, never the newest: a line is
  // never longer than the byte bound, so the one just queued always stays.
  while (m_receivedLines.size() > kMaxQueuedLines || m_queuedBytes > kMaxQueuedBytes) {
    m_queuedBytes -= m_receivedLines.front().size();
    m_receivedLines.pop_front();
    ++m_droppedLines;
  }
  const CommandCode kind = jx::MatchReply(m_pendingCommand, line.bytes);
  if (kind != CommandCode::None) {
    // The first answer counts; a second one (a late echo) changes nothing.
    if (m_answerKind == CommandCode::None) {
      m_answerKind = kind;
    }
    m_replySignal.Set();
  }
  line.bytes.clear();
  line.inLine = false;
  if (LinkListener* listener = m_listener.load()) {
    listener->LineReceived();
  }
}

}  // namespace jx::amplifier
