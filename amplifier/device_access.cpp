#include "device_access.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "command_set.h"
#include "firmware_date.h"

namespace jx::amplifier {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kDefaultHardwareModel = "JX740";

constexpr uint32_t kQueryTimeoutMs = 100;
constexpr int kBannerAttempts = 10;
// A "$QDI" reply begins with the six characters of the query and a colon.
constexpr std::size_t kQueryEchoLength = 7;

constexpr milliseconds kAttemptPause{10};
constexpr milliseconds kBusyPause{50};
constexpr std::string_view kResetCommand = "$SRS";
constexpr uint32_t kResetTimeoutMs = 1500;
constexpr milliseconds kResetPause{500};
constexpr uint32_t kScriptTimeoutMs = 200;

}  // namespace

DeviceAccess::DeviceAccess(const BridgeApi& api) : m_bridge(api) {}

DeviceAccess::~DeviceAccess() {
  if (m_handle && m_handle != m_restart.handle)
    m_bridge.Close(m_handle);
  ReleaseRestart();
}

void DeviceAccess::CloseDevice(int newState) {
  if (m_handle) {
    // The handle of an amplifier asked to restart stays open until it tells that it has left.
    if (m_handle != m_restart.handle)
      m_bridge.Close(m_handle);
    m_handle = nullptr;
  }
  m_linkName.clear();
  m_state = newState < 0 ? DeviceState::NoDevice : static_cast<DeviceState>(newState);
  m_identity = amplifier::Identity{};
}

std::string DeviceAccess::LinkNameOf(uint32_t index) {
  return ProductString(m_bridge, index, SI_RETURN_LINK_NAME);
}

std::vector<AttachedAmplifier> DeviceAccess::ListAmplifiers() {
  return ListAttached(m_bridge, Products::Updatable, m_listingLock);
}

DeviceAccess::Examined DeviceAccess::ExamineDevice(uint32_t index, const std::string& link) {
  const std::optional<std::string> mark = AmplifierMark(m_bridge, index, Products::Updatable);
  if (!mark)
    return Examined::Skip;
  const std::string& serial = *mark;
  // Still restarting as the pass began (DiscoverOnce let the handle go if it had left).
  const bool restarting =
      m_restart.handle && (link.empty() ? LinkNameOf(index) : link) == m_restart.link;
  if (IsApplicationModeMark(serial)) {
    // Only the amplifier that was sent away, and has really left, comes back from an update;
    // any other is a newly found one.
    const auto awaited = link.empty() ? m_awaited.end() : m_awaited.find(link);
    if (awaited != m_awaited.end() && awaited->second.left) {
      m_needsLegacyInit = awaited->second.needsLegacyInit;
      m_state = DeviceState::AppAfterBoot;
    } else {
      m_needsLegacyInit = false;
      m_state = DeviceState::AppMode;
    }
  } else if (IsBootloaderModeMark(serial)) {
    if (restarting) {
      // Asked to restart and not gone yet: it is awaited back, not programmed again.
      m_state = DeviceState::AwaitReturn;
      return Examined::Skip;
    }
    m_state = DeviceState::BootMode;
  } else if (m_state == DeviceState::NoDevice) {
    // An unknown mark is only taken while an amplifier's return is awaited (or after an
    // earlier device of this pass set the state and could not be opened).
    return Examined::Skip;
  }
  return Examined::Open;
}

void DeviceAccess::DiscoverDevice() {
  const auto giveUp = std::chrono::steady_clock::now() + kBusyRetry;
  for (;;) {
    std::vector<std::string> held = DiscoverOnce();
    const bool heldBefore = std::all_of(held.begin(), held.end(), [&](const std::string& link) {
      return std::find(m_busyLinks.begin(), m_busyLinks.end(), link) != m_busyLinks.end();
    });
    if (IsOpen() || held.empty() || heldBefore || std::chrono::steady_clock::now() >= giveUp) {
      m_busyLinks = IsOpen() ? std::vector<std::string>() : std::move(held);
      return;
    }
    std::this_thread::sleep_for(kBusyPause);
  }
}

std::vector<std::string> DeviceAccess::DiscoverOnce() {
  std::vector<std::string> held;
  const bool awaiting = m_state == DeviceState::AwaitReturn || m_state == DeviceState::AppAfterBoot;
  CloseDevice(awaiting ? static_cast<int>(m_state) : -1);
  // An amplifier that has left since its restart was asked no longer holds its old handle,
  // which would keep its device claimed from the open below; one still there is passed over.
  if (m_restart.handle)
    ForgetRestartOnceLeft();

  // Indices name devices of the process's latest listing: another holder's listing must not
  // come between this one and the open.
  std::unique_lock<std::mutex> listing;
  if (m_listingLock)
    listing = std::unique_lock<std::mutex>(*m_listingLock);
  m_linkListed = false;
  uint32_t count = 0;
  m_deniedDevices = 0;
  if (m_bridge.GetNumDevices(&count) == SI_SUCCESS) {
    uint32_t denied = 0;
    if (m_bridge.GetNumDeniedDevices(&denied) == SI_SUCCESS) {
      m_deniedDevices = denied;
    }
    struct Listed {
      uint32_t index;
      std::string link;
    };
    std::vector<Listed> listed;
    std::vector<std::string> present;  // every link name listed, also those passed over
    const bool needLinks = !m_awaited.empty() || !m_onlyLink.empty();
    for (uint32_t index = 0; index < count; ++index) {
      std::string link = needLinks ? LinkNameOf(index) : std::string();
      if (needLinks)
        present.push_back(link);
      if (!m_onlyLink.empty() && link != m_onlyLink)
        continue;
      m_linkListed = m_linkListed || !m_onlyLink.empty();
      listed.push_back({index, std::move(link)});
    }
    // An awaited amplifier missing from the list has left; those present are looked at first.
    for (auto& [link, entry] : m_awaited) {
      if (std::find(present.begin(), present.end(), link) == present.end())
        entry.left = true;
    }
    std::stable_partition(listed.begin(), listed.end(), [&](const Listed& device) {
      return !device.link.empty() && m_awaited.count(device.link) != 0;
    });

    for (const Listed& device : listed) {
      m_deviceIndex = device.index;
      if (ExamineDevice(device.index, device.link) == Examined::Skip)
        continue;
      SI_HANDLE handle = nullptr;
      const SI_STATUS opened = m_bridge.Open(device.index, &handle);
      if (opened != SI_SUCCESS || !handle) {
        const std::string link = device.link.empty() ? LinkNameOf(device.index) : device.link;
        if (opened == SI_DEVICE_IO_FAILED && (m_awaited.empty() || m_awaited.count(link) != 0))
          held.push_back(link);
        continue;
      }
      m_handle = handle;
      m_linkName = device.link.empty() ? LinkNameOf(device.index) : device.link;
      const auto awaited = m_awaited.find(m_linkName);
      if (m_state == DeviceState::BootMode) {
        // Whatever sent it there, it is restarted after programming and awaited back.
        m_awaited[m_linkName].left = true;
      } else if (m_state == DeviceState::AppMode && awaited != m_awaited.end()) {
        // Still on the bus in application mode: the switch did not take effect.
        m_awaited.erase(awaited);
        m_switchIgnored = true;
      }
      if (listing.owns_lock())
        listing.unlock();
      // The bootloader does not speak the "$" language: nothing is asked of it.
      if (m_state == DeviceState::AppMode || m_state == DeviceState::AppAfterBoot)
        ReadIdentity();
      return held;
    }
  }
  m_handle = nullptr;
  m_deviceIndex = kNoDeviceIndex;
  return held;
}

bool DeviceAccess::SendBootloaderSwitch() {
  if (!m_handle)
    return false;
  const std::string command = "$SUF:3:" + std::string(kConfirmCode) + "\r\n";
  uint32_t written = 0;
  if (m_bridge.FlushBuffers(m_handle, 1, 1) != SI_SUCCESS ||
      m_bridge.Write(m_handle, command.data(), static_cast<uint32_t>(command.size()), &written) !=
          SI_SUCCESS ||
      written != command.size()) {
    std::this_thread::sleep_for(kAttemptPause);
    return false;
  }
  return true;
}

void DeviceAccess::RereadModelName() {
  m_identity.modelName = Query('4', kTextReplySize, 1);
}

void DeviceAccess::AwaitReturnOfOpenDevice(bool needsLegacyInit) {
  if (!m_handle)
    return;
  AwaitedReturn& entry = m_awaited[m_linkName];
  entry = AwaitedReturn{};
  entry.needsLegacyInit = needsLegacyInit;
  entry.model = m_identity.modelName;
  entry.versionBefore = m_identity.firmwareVersion;
}

const AwaitedReturn* DeviceAccess::Awaited() const {
  return m_handle ? AwaitedFor(m_linkName) : nullptr;
}

const AwaitedReturn* DeviceAccess::AwaitedFor(const std::string& link) const {
  const auto entry = m_awaited.find(link);
  return entry == m_awaited.end() ? nullptr : &entry->second;
}

AwaitedReturn* DeviceAccess::Awaited() {
  return const_cast<AwaitedReturn*>(std::as_const(*this).Awaited());
}

AwaitedReturn* DeviceAccess::AwaitedFor(const std::string& link) {
  return const_cast<AwaitedReturn*>(std::as_const(*this).AwaitedFor(link));
}

void DeviceAccess::ReturnHandled() {
  if (m_handle)
    m_awaited.erase(m_linkName);
}

void DeviceAccess::RestartRequested() {
  if (!m_handle)
    return;
  ReleaseRestart();  // an earlier one's handle, if still kept
  m_restart = {m_handle, m_linkName, std::chrono::steady_clock::now()};
}

void DeviceAccess::ForgetRestartOnceLeft() {
  if (!m_restart.handle)
    return;
  // The bridge fails a queue check only for a device that has gone. What the bootloader sent
  // before it went is taken out of the way first.
  bool gone = false;
  for (int round = 0; round < 16; ++round) {
    uint32_t queued = 0;
    uint32_t queueStatus = 0;
    if (m_bridge.CheckRXQueue(m_restart.handle, &queued, &queueStatus) != SI_SUCCESS) {
      gone = true;
      break;
    }
    if (queued == 0)
      break;
    std::array<char, 4096> scratch{};
    uint32_t got = 0;
    if (m_bridge.Read(m_restart.handle, scratch.data(),
                      std::min<uint32_t>(queued, static_cast<uint32_t>(scratch.size())),
                      &got) != SI_SUCCESS ||
        got == 0)
      break;
  }
  if (gone || std::chrono::steady_clock::now() - m_restart.asked >= kRestartGrace)
    ReleaseRestart();
}

void DeviceAccess::ReleaseRestart() {
  if (m_restart.handle && m_restart.handle != m_handle)
    m_bridge.Close(m_restart.handle);
  m_restart = {};
}

bool DeviceAccess::TakeSwitchIgnored() {
  return std::exchange(m_switchIgnored, false);
}

void DeviceAccess::NoteRemoval(std::string_view name) {
  const auto entry = m_awaited.find(std::string(name));
  if (entry != m_awaited.end())
    entry->second.left = true;
}

std::string DeviceAccess::Query(char item, std::size_t replySize, int attempts) {
  std::string value;
  ExchangeCommand(&value, replySize, IdentityQuery(item), kQueryTimeoutMs, attempts,
                  kQueryEchoLength);
  return value;
}

void DeviceAccess::ReadIdentity() {
  // An amplifier that does not answer the banner stays open with an empty identity.
  const std::string banner = Query('1', kBannerReplySize, kBannerAttempts);
  if (banner.empty())
    return;
  m_identity.banner = banner;
  m_identity.modelName = Query('4', kTextReplySize, 1);
  m_identity.firmwareVersion = Query('5', kTextReplySize, 1);
  m_identity.hardwareModel = Query('2', kTextReplySize, 1);
  m_identity.hardwareRevision = Query('3', kTextReplySize, 1);
  m_identity.firmwareDate = Query('6', kTextReplySize, 1);
  m_identity.firmwareTime = Query('7', kTimeReplySize, 1);
  if (m_identity.hardwareModel.empty())
    m_identity.hardwareModel = kDefaultHardwareModel;
  if (m_identity.firmwareVersion.empty())
    m_identity.firmwareVersion = VersionFromBanner(m_identity.banner);
}

bool DeviceAccess::ExchangeCommand(std::string* reply, std::size_t replySize,
                                   std::string_view command, uint32_t timeoutMs, int attempts,
                                   std::size_t echoLength) {
  const bool readReply = reply && replySize > 0;
  if (readReply)
    reply->clear();
  if (!m_handle)
    return false;

  const bool ownWaits = m_bridge.OwnWaits();
  uint32_t savedRead = 0;
  uint32_t savedWrite = 0;
  uint32_t replyWaitMs = timeoutMs;
  if (ownWaits) {
    if (replyWaitMs == 0 && m_bridge.GetTimeouts(&replyWaitMs, &savedWrite) != SI_SUCCESS)
      return false;
  } else if (timeoutMs != 0) {
    if (m_bridge.GetTimeouts(&savedRead, &savedWrite) != SI_SUCCESS)
      return false;
    if (m_bridge.SetTimeouts(timeoutMs, timeoutMs) != SI_SUCCESS)
      return false;
  }

  const uint32_t readSize =
      static_cast<uint32_t>(std::min<std::size_t>(replySize, SI_MAX_READ_SIZE));
  std::vector<char> buffer(readReply ? readSize : 0);
  bool succeeded = false;
  for (int attempt = 0; attempt < std::max(attempts, 1) && !succeeded; ++attempt) {
    if (attempt > 0)
      std::this_thread::sleep_for(kAttemptPause);

    uint32_t written = 0;
    if (!command.empty()) {
      if (m_bridge.FlushBuffers(m_handle, 1, 1) != SI_SUCCESS)
        continue;
      if (m_bridge.Write(m_handle, command.data(), static_cast<uint32_t>(command.size()),
                         &written) != SI_SUCCESS)
        continue;
    }
    if (!readReply) {
      succeeded = written > 0;
      continue;
    }

    uint32_t got = 0;
    const SI_STATUS read =
        ownWaits ? m_bridge.ReadWithin(m_handle, buffer.data(), readSize, &got, replyWaitMs)
                 : m_bridge.Read(m_handle, buffer.data(), readSize, &got);
    if (read != SI_SUCCESS)
      continue;
    std::string_view text(buffer.data(), std::min<std::size_t>(got, readSize - 1));
    text = text.substr(0, text.find('\0'));  // the reply is a text: it ends at a zero byte
    *reply = echoLength != 0 && !command.empty() ? EchoedValue(text, command, echoLength)
                                                 : std::string(text);
    succeeded = !reply->empty();
  }

  if (timeoutMs != 0 && !ownWaits)
    m_bridge.SetTimeouts(savedRead, savedWrite);
  return succeeded;
}

std::string DeviceAccess::RunScript(std::string_view script, std::size_t replySize) {
  std::string result;
  m_scriptCut = ScriptCut::None;
  if (replySize == 0)
    return result;
  script = script.substr(0, script.find('\0'));

  std::size_t pos = 0;
  while (true) {
    while (pos < script.size() && (script[pos] == '\r' || script[pos] == '\n'))
      ++pos;
    const std::size_t end = std::min(script.find_first_of("\r\n", pos), script.size());
    if (end == pos)
      break;
    std::string command(script.substr(pos, end - pos));
    pos = end;

    const auto started = std::chrono::steady_clock::now();
    std::size_t collected = 0;
    while (true) {
      // An amplifier that keeps talking would hold the caller for ever.
      if (collected > 0 && std::chrono::steady_clock::now() - started >= kCollectLimit) {
        m_scriptCut = ScriptCut::Time;
        break;
      }
      const bool reset = command == kResetCommand;
      std::string reply;
      if (!ExchangeCommand(&reply, replySize, command, reset ? kResetTimeoutMs : kScriptTimeoutMs,
                           1, 0) ||
          reply.empty())
        break;
      // The amplifier needs a moment after its reset before it takes the next line.
      if (reset)
        std::this_thread::sleep_for(kResetPause);
      if (replySize != kLineReplySize && collected + reply.size() >= kCollectLimitBytes) {
        reply.resize(kCollectLimitBytes - collected);
        m_scriptCut = ScriptCut::Size;
      }
      collected += reply.size();
      result += reply;
      result += '\n';
      command.clear();
      if (replySize == kLineReplySize || m_scriptCut != ScriptCut::None)
        break;
    }
  }
  return result;
}

}  // namespace jx::amplifier
