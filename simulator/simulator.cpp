/*
 * Runs the simulated amplifiers and keeps every change to them on the single thread of the device
 * face. Most public methods hand their work to that thread through OnServer and wait for the
 * result, so the amplifier map and the unsaved set are touched from one thread. Plug reads its
 * files on the caller's thread first. Impl is also the listener of each device: events and
 * transfer logs go to the event sink, mode changes wake WaitForMode, and changed kept state is
 * batched and written to the state store kSaveDelay after the first change. The destructor saves
 * every amplifier before the face is dropped.
 */
#include "simulator.h"

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "amplifier_device.h"
#include "amplifier_state_store.h"
#include "bus_server.h"
#include "device_face.h"
#include "firmware_header.h"
#include "intel_hex.h"

namespace jxsim {

namespace {

// Changes made within 200 ms of the first one are saved together in one batch.
constexpr std::chrono::milliseconds kSaveDelay{200};

// The flash an amplifier is made with: the bootloader, the application image of the
// options and, unless it is to start in its bootloader, a valid signature.
bool BuildFlash(const AmplifierOptions& options, FlashMemory* flash, std::string* error) {
  const int signaturePage = SignaturePageFor(options.deviceCode);
  // The byte offset of the signature page; the signature is written at offset 510 within it.
  const uint32_t signatureBase = static_cast<uint32_t>(signaturePage) * FlashMemory::kPageSize;
  if (options.firmwareHexFile) {
    IntelHex hex;
    if (!hex.Load(*options.firmwareHexFile, error)) {
      return false;
    }
    for (const IntelHex::Chunk& chunk : hex.Chunks()) {
      // Bytes are programmed one at a time, so each address is filtered on its own. A chunk that
      // straddles kApplicationStart keeps only its part from there on.
      for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
        const uint32_t address = chunk.address + static_cast<uint32_t>(i);
        // As the bootloader would: never its own pages, never the signature page.
        if (address >= FlashMemory::kApplicationStart && address < FlashMemory::kSize &&
            address / FlashMemory::kPageSize != static_cast<uint32_t>(signaturePage)) {
          const uint8_t byte = chunk.bytes[i];
          flash->Program(address, std::span(&byte, 1));
        }
      }
    }
  } else if (!options.firmwareVersion.empty()) {
    std::string date = options.firmwareDate;
    std::string time = options.firmwareTime;
    const AmplifierOptions defaults;
    // Only a version given: the date and time stamps go with it.
    if (options.firmwareVersion != defaults.firmwareVersion && date == defaults.firmwareDate &&
        time == defaults.firmwareTime) {
      StampsFromVersion(options.firmwareVersion, &date, &time);
    }
    const std::vector<uint8_t> header =
        FirmwareHeader::Build(options.firmwareVersion, date, time, options.model);
    // A header longer than kMaxLength is refused rather than written.
    if (header.size() > FirmwareHeader::kMaxLength) {
      if (error)
        *error = "firmware version, date and time are too long";
      return false;
    }
    flash->Program(FirmwareHeader::kAddress, header);
  }
  if (!options.startInBootloader) {
    // The signature is stored low byte first.
    const uint8_t signature[2] = {FlashMemory::kExpectedSignature & 0xFF,
                                  FlashMemory::kExpectedSignature >> 8};
    flash->Program(signatureBase + 510, signature);
  }
  return true;
}

AmplifierIdentity IdentityFrom(const AmplifierOptions& options) {
  AmplifierIdentity identity;
  identity.model = options.model;
  identity.hardwareModel = options.hardwareModel;
  identity.hardwareRevision = options.hardwareRevision;
  identity.deviceCode = options.deviceCode;
  identity.legacy = options.legacy;
  identity.vendorId = options.vendorId;
  identity.productId = options.productId;
  identity.link = options.link;
  identity.serialOverride = options.serialOverride;
  return identity;
}

}  // namespace

struct Simulator::Impl : AmplifierDevice::Listener {
  std::filesystem::path busDirectory;
  std::unique_ptr<AmplifierStateStore> store;
  std::unique_ptr<DeviceFace> server;
  // The id of the face's thread, learned in the constructor; OnServer compares the current thread
  // against it.
  std::thread::id serverThread;

  // Server thread only.
  std::map<std::string, std::shared_ptr<AmplifierDevice>> amplifiers;
  // Names whose kept state has changed since the last save; a set, so repeated changes save once.
  std::set<std::string> unsaved;
  // True while a save task is posted, so a burst of changes posts only one task.
  bool saveScheduled = false;
  bool verbose = false;

  std::mutex sinkMutex;
  // Replaced whole under sinkMutex. Emit copies the pointer and calls it outside the lock, so a
  // sink swapped meanwhile stays alive until that call returns.
  std::shared_ptr<const std::function<void(const std::string&)>> sink;

  mutable std::mutex modeMutex;
  mutable std::condition_variable modeChanged;
  // Counts every mode change of any amplifier. WaitForMode waits for this count to move past the
  // value it saw.
  uint64_t modeChanges = 0;

  // Runs `f` on the server thread and gives its result; inline when already there.
  template <typename F>
  auto OnServer(F f) -> decltype(f()) {
    // Running inline avoids waiting forever on a task posted to the very thread that is waiting.
    if (std::this_thread::get_id() == serverThread) {
      return f();
    }
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    // Capturing the task by reference works because result.get() blocks until the task has run. An
    // exception thrown by f is rethrown from get() on the caller's thread.
    server->Post(std::chrono::microseconds{0}, [&task] { task(); });
    return result.get();
  }

  void Emit(const std::string& line) {
    std::shared_ptr<const std::function<void(const std::string&)>> current;
    {
      std::lock_guard lock(sinkMutex);
      current = sink;
    }
    if (current && *current) {
      (*current)(line);
    }
  }

  void OnEvent(const std::string& line) override { Emit(line); }
  void OnTransferLog(const std::string& line) override { Emit(line); }
  void OnModeChanged(const std::string&) override {
    std::lock_guard lock(modeMutex);
    ++modeChanges;
    modeChanged.notify_all();
  }
  void OnKeptStateChanged(const std::string& name) override {
    // Without a store, no changes are tracked.
    if (!store) {
      return;
    }
    unsaved.insert(name);
    if (!saveScheduled) {
      saveScheduled = true;
      // The save runs kSaveDelay later. saveScheduled is cleared first, so a change made while
      // SaveUnsaved runs posts a new save.
      server->Post(kSaveDelay, [this] {
        saveScheduled = false;
        SaveUnsaved();
      });
    }
  }

  void SaveUnsaved() {
    for (const std::string& name : unsaved) {
      Save(name);
    }
    unsaved.clear();
  }

  // A name no longer in the map, or a missing store, is skipped. A failed write is only reported
  // through the sink.
  void Save(const std::string& name) {
    auto it = amplifiers.find(name);
    if (!store || it == amplifiers.end()) {
      return;
    }
    const Amplifier& amp = it->second->Amp();
    StoredAmplifier stored{amp.Identity(), amp.Flash(), amp.PowerOnSettings(), amp.Plugged()};
    std::string error;
    if (!store->Save(name, stored, &error)) {
      Emit(name + ": cannot save its state: " + error);
    }
  }

  AmplifierStatus StatusOf(const AmplifierDevice& device) const {
    const Amplifier& amp = device.Amp();
    AmplifierStatus status;
    status.name = device.Name();
    status.mode = amp.Mode();
    // An amplifier that is Away shows an empty serial.
    status.serial = amp.Mode() == AmplifierMode::Away ? std::string() : amp.Serial();
    status.model = amp.Identity().model;
    status.firmwareVersion = amp.FirmwareVersion();
    status.current = amp.Current();
    status.powerOn = amp.PowerOnSettings();
    return status;
  }

  Amplifier* Find(const std::string& name) {
    auto it = amplifiers.find(name);
    return it == amplifiers.end() ? nullptr : &it->second->Amp();
  }
};

Simulator::Simulator(std::filesystem::path busDirectory,
                     std::optional<std::filesystem::path> stateDirectory)
    : Simulator(std::make_unique<BusServer>(busDirectory), std::move(stateDirectory)) {
  // Only this constructor records the bus directory. The constructor that takes a face leaves
  // BusDirectory() empty.
  m_impl->busDirectory = std::move(busDirectory);
}

Simulator::Simulator(std::unique_ptr<DeviceFace> face,
                     std::optional<std::filesystem::path> stateDirectory)
    : m_impl(std::make_unique<Impl>()) {
  if (stateDirectory) {
    m_impl->store = std::make_unique<AmplifierStateStore>(*stateDirectory);
  }
  m_impl->server = std::move(face);
  // Posts a task that reports the face's thread id and blocks until it runs, so serverThread is
  // set before any OnServer call.
  std::promise<std::thread::id> id;
  m_impl->server->Post(std::chrono::microseconds{0},
                       [&id] { id.set_value(std::this_thread::get_id()); });
  m_impl->serverThread = id.get_future().get();
}

Simulator::~Simulator() {
  // Every amplifier is saved, with or without pending changes, so clearing unsaved loses nothing.
  m_impl->OnServer([this] {
    for (const auto& [name, device] : m_impl->amplifiers) {
      m_impl->Save(name);
    }
    m_impl->unsaved.clear();
  });
  // The server goes first: it stops its thread and drops its tasks and devices.
  m_impl->server.reset();
  // Cleared only once the face is gone, so no task of its still uses a device.
  m_impl->amplifiers.clear();
}

bool Simulator::Plug(const AmplifierOptions& options, std::string* error) {
  std::string ignored;
  // reason is always writable; with a null error, it writes to a local string.
  std::string& reason = error ? *error : ignored;
  if (!IsValidDeviceName(options.name)) {
    reason = "invalid amplifier name '" + options.name + "' (1 to 64 of A-Z a-z 0-9 . _ -)";
    return false;
  }
  // Files are read here, not on the server thread.
  StoredAmplifier made;
  bool fromStore = false;
  // A stored amplifier takes precedence: its identity, flash and power-on settings replace those
  // built from the options. A new device still takes its timings from the options.
  if (m_impl->store && m_impl->store->Exists(options.name)) {
    if (!m_impl->store->Load(options.name, &made, &reason)) {
      return false;
    }
    fromStore = true;
  } else {
    made.identity = IdentityFrom(options);
    made.powerOn = DefaultSettings();
    if (!BuildFlash(options, &made.flash, &reason)) {
      return false;
    }
  }
  return m_impl->OnServer([&]() -> bool {
    auto it = m_impl->amplifiers.find(options.name);
    // A known name is plugged in again with its existing state, and only when it is Away; the
    // state made above is then discarded.
    if (it != m_impl->amplifiers.end()) {
      Amplifier& amp = it->second->Amp();
      if (amp.Mode() != AmplifierMode::Away) {
        reason = "an amplifier named '" + options.name + "' is already plugged in";
        return false;
      }
      amp.PlugIn();
      // PlugIn reports failure by leaving the mode Away, and the device gives the reason.
      if (amp.Mode() == AmplifierMode::Away) {
        reason = it->second->AttachError();
        return false;
      }
      return true;
    }
    auto device = std::make_shared<AmplifierDevice>(*m_impl->server, options.name, *m_impl);
    device->Create(made.identity, made.flash, made.powerOn, options.timings);
    device->SetLogTransfers(m_impl->verbose);
    // Inserted before PlugIn and erased again if attaching fails, so a failed plug leaves no entry
    // behind.
    m_impl->amplifiers[options.name] = device;
    device->Amp().PlugIn();
    if (device->Amp().Mode() == AmplifierMode::Away) {
      reason = device->AttachError();
      m_impl->amplifiers.erase(options.name);
      return false;
    }
    // A new amplifier is saved at once; one loaded from the store already matches it.
    if (!fromStore) {
      m_impl->Save(options.name);
    }
    return true;
  });
}

bool Simulator::Unplug(const std::string& name) {
  return m_impl->OnServer([&] {
    Amplifier* amp = m_impl->Find(name);
    if (!amp) {
      return false;
    }
    // The amplifier stays in the map, Away, so a later Plug of the same name brings it back. Its
    // state is saved at once rather than after kSaveDelay.
    amp->Unplug();
    m_impl->Save(name);
    return true;
  });
}

// False only when no amplifier has this name.
bool Simulator::SetFault(const std::string& name, const AmplifierFault& fault) {
  return m_impl->OnServer([&] {
    Amplifier* amp = m_impl->Find(name);
    if (!amp) {
      return false;
    }
    amp->SetFault(fault);
    return true;
  });
}

bool Simulator::SetTimings(const std::string& name, const AmplifierTimings& timings) {
  return m_impl->OnServer([&] {
    Amplifier* amp = m_impl->Find(name);
    if (!amp) {
      return false;
    }
    amp->SetTimings(timings);
    return true;
  });
}

std::vector<AmplifierStatus> Simulator::List() const {
  return m_impl->OnServer([this] {
    std::vector<AmplifierStatus> list;
    for (const auto& [name, device] : m_impl->amplifiers) {
      list.push_back(m_impl->StatusOf(*device));
    }
    return list;
  });
}

std::optional<AmplifierStatus> Simulator::Status(const std::string& name) const {
  return m_impl->OnServer([&]() -> std::optional<AmplifierStatus> {
    auto it = m_impl->amplifiers.find(name);
    if (it == m_impl->amplifiers.end()) {
      return std::nullopt;
    }
    return m_impl->StatusOf(*it->second);
  });
}

std::optional<std::vector<uint8_t>> Simulator::Flash(const std::string& name) const {
  return m_impl->OnServer([&]() -> std::optional<std::vector<uint8_t>> {
    Amplifier* amp = m_impl->Find(name);
    if (!amp) {
      return std::nullopt;
    }
    return amp->Flash().Bytes();
  });
}

// Returns 0 for an unknown name, the same as for one that received nothing.
int Simulator::TransfersReceived(const std::string& name) const {
  return m_impl->OnServer([&] {
    Amplifier* amp = m_impl->Find(name);
    return amp ? amp->TransfersReceived() : 0;
  });
}

int Simulator::ConnectionsAccepted(const std::string& name) const {
  // Asked of the face directly from the caller's thread, not through OnServer.
  return m_impl->server->ConnectionsAccepted(name);
}

bool Simulator::WaitForMode(const std::string& name, AmplifierMode mode,
                            milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The count is read before the status. A change between the two then makes the count differ,
    // and the wait below returns at once.
    uint64_t seen = 0;
    {
      std::lock_guard lock(m_impl->modeMutex);
      seen = m_impl->modeChanges;
    }
    const std::optional<AmplifierStatus> status = Status(name);
    if (status && status->mode == mode) {
      return true;
    }
    std::unique_lock lock(m_impl->modeMutex);
    // The predicate guards against spurious wake-ups. False means the deadline passed with no
    // further change, so a timeout of 0 checks the status once.
    if (!m_impl->modeChanged.wait_until(lock, deadline,
                                        [&] { return m_impl->modeChanges != seen; })) {
      return false;
    }
  }
}

void Simulator::SetEventSink(std::function<void(const std::string& line)> sink, bool verbose) {
  {
    std::lock_guard lock(m_impl->sinkMutex);
    // A new shared pointer each time, so a sink still being called through Emit's copy is not
    // destroyed beneath it.
    m_impl->sink = std::make_shared<const std::function<void(const std::string&)>>(std::move(sink));
  }
  m_impl->OnServer([&] {
    // verbose is also read by Plug, so it applies to amplifiers plugged later.
    m_impl->verbose = verbose;
    for (const auto& [name, device] : m_impl->amplifiers) {
      device->SetLogTransfers(verbose);
    }
  });
}

const std::filesystem::path& Simulator::BusDirectory() const {
  return m_impl->busDirectory;
}

}  // namespace jxsim
