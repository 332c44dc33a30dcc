/*
 * Finds the amplifier among the bridge's devices, keeps its handle and exchanges short text
 * commands with it. DiscoverDevice walks the device list through ExamineDevice, which picks
 * devices by id and sets m_state from the serial-number mark. It opens the first device it takes
 * and, in application mode, fills m_identity through ReadIdentity and Query. Every exchange, from
 * Query or RunScript, goes through ExchangeCommand, which sets the bridge time-outs for its length
 * and puts them back. CloseDevice is the one place that drops the handle and clears the identity,
 * and each discovery begins with it.
 */
#include "device_access.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <thread>
#include <vector>

#include "command_set.h"

namespace jx {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kVendorId = "10C4";
constexpr std::string_view kProductId = "EA61";
constexpr std::string_view kDefaultHardwareModel = "JX740";

constexpr uint32_t kQueryTimeoutMs = 100;
constexpr int kBannerAttempts = 10;
// A "$QDI" reply begins with the six characters of the query and a colon.
constexpr std::size_t kQueryEchoLength = 7;

// Slept only before the second and later attempts, so a single attempt adds no pause.
constexpr milliseconds kAttemptPause{10};
constexpr std::string_view kResetCommand = "$SRS";
constexpr uint32_t kResetTimeoutMs = 1500;
constexpr milliseconds kResetPause{500};
constexpr uint32_t kScriptTimeoutMs = 200;

// Compares byte by byte after std::toupper, so a lower-case id from the bridge still matches;
// strings of different lengths never match.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

DeviceAccess::DeviceAccess(const BridgeApi& api) : m_bridge(api) {}

DeviceAccess::~DeviceAccess() {
  if (m_handle)
    m_bridge.Close(m_handle);
}

// Takes an int so that -1 can mean NoDevice, while DiscoverDevice can pass its current state to
// keep an awaited return across the close.
void DeviceAccess::CloseDevice(int newState) {
  if (m_handle) {
    m_bridge.Close(m_handle);
    m_handle = nullptr;
  }
  m_state = newState < 0 ? DeviceState::NoDevice : static_cast<DeviceState>(newState);
  m_identity.Clear();
}

// The three strings are asked for in order, and the first failure or mismatch skips the device, so
// the serial is read only when both ids match.
DeviceAccess::Examined DeviceAccess::ExamineDevice(uint32_t index) {
  std::array<char, SI_MAX_DEVICE_STRLEN> text{};
  if (m_bridge.GetProductString(index, text.data(), text.size(), SI_RETURN_VID) != SI_SUCCESS ||
      !EqualsIgnoringCase(text.data(), kVendorId))
    return Examined::Skip;
  // Each string goes into a zeroed buffer, so text.data() ends at the new string's end even when
  // it is shorter than the previous one.
  text.fill(0);
  if (m_bridge.GetProductString(index, text.data(), text.size(), SI_RETURN_PID) != SI_SUCCESS ||
      !EqualsIgnoringCase(text.data(), kProductId))
    return Examined::Skip;
  text.fill(0);
  if (m_bridge.GetProductString(index, text.data(), text.size(), SI_RETURN_SERIAL_NUMBER) !=
      SI_SUCCESS)
    return Examined::Skip;

  const std::string_view serial = text.data();
  // A state ordered before AwaitReturn means no return is awaited: this is a plain
  // application-mode amplifier and the legacy set-up flag is dropped. A later state means it is
  // back from the bootloader.
  if (IsApplicationModeMark(serial)) {
    if (m_state < DeviceState::AwaitReturn) {
      m_needsLegacyInit = false;
      m_state = DeviceState::AppMode;
    } else {
      m_state = DeviceState::AppAfterBoot;
    }
  } else if (IsBootloaderModeMark(serial)) {
    m_state = DeviceState::BootMode;
  } else if (m_state == DeviceState::NoDevice) {
    // An unknown mark is only taken while an amplifier's return is awaited (or after an
    // earlier device of this pass set the state and could not be opened).
    return Examined::Skip;
  }
  return Examined::Open;
}

void DeviceAccess::DiscoverDevice() {
  // The awaited states survive the close so that ExamineDevice can tell a returning amplifier from
  // a fresh one; any other state starts the pass from NoDevice.
  const bool awaiting = m_state == DeviceState::AwaitReturn || m_state == DeviceState::AppAfterBoot;
  CloseDevice(awaiting ? static_cast<int>(m_state) : -1);

  uint32_t count = 0;
  if (m_bridge.GetNumDevices(&count) == SI_SUCCESS) {
    for (uint32_t index = 0; index < count; ++index) {
      // Set before each examination, so after a pass that opened nothing it would name the last
      // device tried; that is why it is reset to kNoDeviceIndex below.
      m_deviceIndex = index;
      if (ExamineDevice(index) == Examined::Skip)
        continue;
      SI_HANDLE handle = nullptr;
      // A device that matched but cannot be opened is passed over, and the state ExamineDevice
      // gave it stays for the next device.
      if (m_bridge.Open(index, &handle) != SI_SUCCESS || !handle)
        continue;
      m_handle = handle;
      // The bootloader does not speak the "$" language: nothing is asked of it.
      if (m_state == DeviceState::AppMode || m_state == DeviceState::AppAfterBoot)
        ReadIdentity();
      return;
    }
  }
  m_handle = nullptr;
  m_deviceIndex = kNoDeviceIndex;
}

// On any failure the value comes back empty, because ExchangeCommand clears the reply first and
// only a non-empty reply ends its attempts.
std::string DeviceAccess::Query(char item, std::size_t replySize, int attempts) {
  std::string value;
  ExchangeCommand(&value, replySize, IdentityQuery(item), kQueryTimeoutMs, attempts,
                  kQueryEchoLength);
  return value;
}

void DeviceAccess::ReadIdentity() {
  // An amplifier that does not answer the banner stays open with an empty identity.
  const std::string banner = Query('1', DeviceIdentity::kBannerSize, kBannerAttempts);
  // Only the banner gets retries, and an empty banner ends the reading here, so a silent amplifier
  // costs only the banner's attempts and not six more queries.
  if (banner.empty())
    return;
  m_identity.banner = banner;
  m_identity.modelName = Query('4', DeviceIdentity::kTextSize, 1);
  m_identity.firmwareVersion = Query('5', DeviceIdentity::kTextSize, 1);
  m_identity.hardwareModel = Query('2', DeviceIdentity::kTextSize, 1);
  m_identity.hardwareRevision = Query('3', DeviceIdentity::kTextSize, 1);
  // Item 6 is kept aside until item 7 is read, since the date line needs both.
  const std::string date = Query('6', DeviceIdentity::kTextSize, 1);
  m_identity.firmwareTime = Query('7', DeviceIdentity::kTimeSize, 1);
  m_identity.firmwareDate = DateLine(date, m_identity.firmwareTime);
  // The defaults fill gaps only after every query, so an empty item 5 falls back to the version
  // built from the banner's date.
  if (m_identity.hardwareModel.empty())
    m_identity.hardwareModel = kDefaultHardwareModel;
  if (m_identity.firmwareVersion.empty())
    m_identity.firmwareVersion = VersionFromBanner(m_identity.banner);
}

bool DeviceAccess::ExchangeCommand(std::string* reply, std::size_t replySize,
                                   std::string_view command, uint32_t timeoutMs, int attempts,
                                   std::size_t echoLength) {
  // A null reply or a zero size turns the exchange into a write alone, where success means at
  // least one byte written.
  const bool readReply = reply && replySize > 0;
  if (readReply)
    reply->clear();
  if (!m_handle)
    return false;

  uint32_t savedRead = 0;
  uint32_t savedWrite = 0;
  // The bridge time-outs are process-wide, so they are saved and put back after the attempts. A
  // failure to read or set them ends the exchange before anything is sent.
  if (timeoutMs != 0) {
    if (m_bridge.GetTimeouts(&savedRead, &savedWrite) != SI_SUCCESS)
      return false;
    if (m_bridge.SetTimeouts(timeoutMs, timeoutMs) != SI_SUCCESS)
      return false;
  }

  const uint32_t readSize =
      static_cast<uint32_t>(std::min<std::size_t>(replySize, SI_MAX_READ_SIZE));
  std::vector<char> buffer(readReply ? readSize : 0);
  bool succeeded = false;
  // An attempt count below 1 still makes one attempt.
  for (int attempt = 0; attempt < std::max(attempts, 1) && !succeeded; ++attempt) {
    if (attempt > 0)
      std::this_thread::sleep_for(kAttemptPause);

    uint32_t written = 0;
    if (!command.empty()) {
      // Both queues are flushed before every write, so a late reply to an earlier command is not
      // read as the reply to this one.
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
    if (m_bridge.Read(m_handle, buffer.data(), readSize, &got) != SI_SUCCESS)
      continue;
    // At most readSize - 1 bytes are kept: a replySize of 64 keeps up to 63.
    std::string_view text(buffer.data(), std::min<std::size_t>(got, readSize - 1));
    text = text.substr(0, text.find('\0'));  // the reply is a text: it ends at a zero byte
    *reply = echoLength != 0 && !command.empty() ? EchoedValue(text, command, echoLength)
                                                 : std::string(text);
    // An empty value, whether it was read empty or left empty by EchoedValue, counts as a failed
    // attempt.
    succeeded = !reply->empty();
  }

  // Restored whether or not any attempt succeeded.
  if (timeoutMs != 0)
    m_bridge.SetTimeouts(savedRead, savedWrite);
  return succeeded;
}

std::string DeviceAccess::RunScript(std::string_view script, std::size_t replySize) {
  std::string result;
  if (replySize == 0)
    return result;
  // Nothing after a zero byte is sent.
  script = script.substr(0, script.find('\0'));

  std::size_t pos = 0;
  while (true) {
    while (pos < script.size() && (script[pos] == '\r' || script[pos] == '\n'))
      ++pos;
    const std::size_t end = std::min(script.find_first_of("\r\n", pos), script.size());
    // end equals pos only when the skipped line ends ran to the end of the script, so the loop
    // stops there.
    if (end == pos)
      break;
    std::string command(script.substr(pos, end - pos));
    pos = end;

    while (true) {
      // The command is emptied after the first pass, so only the sending pass gets the reset
      // time-out and the pause; later passes only read.
      const bool reset = command == kResetCommand;
      std::string reply;
      if (!ExchangeCommand(&reply, replySize, command, reset ? kResetTimeoutMs : kScriptTimeoutMs,
                           1, 0) ||
          reply.empty())
        break;
      // The amplifier needs a moment after its reset before it takes the next line.
      if (reset)
        std::this_thread::sleep_for(kResetPause);
      result += reply;
      result += '\n';
      command.clear();
      // With any other size the loop keeps reading with an empty command until a read brings no
      // reply.
      if (replySize == kLineReplySize)
        break;
    }
  }
  return result;
}

}  // namespace jx
