/*
 * Sets up, in a fixed order, what the updater window needs: the instance lock, a fresh work folder
 * holding the bridge library and the firmware image, the library loaded and bound, then the
 * amplifier access built on its calls. Any failing step goes through Fail, which releases whatever
 * was already set up. Shutdown undoes the steps in reverse order, dropping the lock last. The
 * monitor is opened only when the window asks for it, and the window's callback runs just before
 * the monitor closes.
 */
#include "updater_shell.h"

#include <cstdint>
#include <utility>

#include "bootloader_constants.h"
#include "carried_files.h"

namespace jx {

using amplifier::DeviceAccess;

using namespace jx::amplifier;

UpdaterShell::UpdaterShell(UpdaterShellOptions options) : m_options(std::move(options)) {}

UpdaterShell::~UpdaterShell() {
  Shutdown();
}

// Stores the text before Shutdown, which does not touch m_error, so ErrorText still holds it once
// everything is released.
UpdaterShell::StartResult UpdaterShell::Fail(StartResult result, std::string text) {
  m_error = std::move(text);
  Shutdown();
  return result;
}

UpdaterShell::StartResult UpdaterShell::Start() {
  // Clears whatever an earlier Start left behind, so a repeated Start does not hold a second lock
  // or folder.
  Shutdown();
  m_error.clear();
  const std::filesystem::path lockFile =
      m_options.lockFile.empty() ? InstanceLock::DefaultPath() : m_options.lockFile;
  std::string error;
  switch (m_lock.Acquire(lockFile, &error)) {
    case InstanceLock::Result::Taken:
      break;
    case InstanceLock::Result::Busy:
      // The lock comes first, so a second instance stops before it creates any folder or loads any
      // library.
      return Fail(StartResult::AlreadyRunning, kAlreadyRunningText);
    case InstanceLock::Result::Failed:
      return Fail(StartResult::Failed, error);
  }

  const std::optional<std::string> library =
      m_options.bridgeBytes ? m_options.bridgeBytes : CarriedFile(kBridgeFileName);
  if (!library) {
    return Fail(StartResult::Failed, "The updater does not carry the USB bridge library.");
  }
  // The two calls short-circuit: when the folder cannot be made, nothing is written.
  if (!m_folder.Create(m_options.workBase, &error) ||
      !m_folder.WriteFile(kBridgeFileName, *library, &error)) {
    return Fail(StartResult::Failed, error);
  }
  // Without the image the firmware page shows the file as unreadable; the updater still
  // serves a chosen file, so this is no reason to stop.
  if (const std::optional<std::string> firmware = CarriedFile(kFirmwareFileName)) {
    m_folder.WriteFile(kFirmwareFileName, *firmware, &error);
  }

  // The bytes go along with the path so the loader can fall back to a memory file when the
  // folder's file system refuses to run code.
  if (!m_loader.Load(m_folder.FilePath(kBridgeFileName), *library, m_options.memoryFileOnly,
                     &error)) {
    return Fail(StartResult::Failed, error);
  }
  // Built only after the calls are bound, which is why Device() is valid only after a successful
  // Start.
  m_device = std::make_unique<DeviceAccess>(m_loader.Api());
  return StartResult::Started;
}

std::filesystem::path UpdaterShell::FirmwarePath() const {
  return m_folder.FilePath(kFirmwareFileName);
}

int UpdaterShell::OpenMonitor(std::function<void()> beforeClose) {
  const BridgeApi& api = m_loader.Api();
  // Without a successful Start, or when the library has no monitor calls, there is nothing to
  // open.
  if (!m_device || !api.HasMonitor()) {
    return -1;
  }
  // A second call reuses the open monitor and only replaces the callback.
  if (!m_monitor) {
    m_monitor = api.OpenMonitor();
    if (!m_monitor) {
      return -1;
    }
  }
  m_beforeMonitorClose = std::move(beforeClose);
  return api.MonitorDescriptor(m_monitor);
}

int UpdaterShell::ReadMonitorEvents(SI_DEVICE_EVENT* events, int maxEvents) {
  return m_monitor ? m_loader.Api().ReadMonitorEvents(m_monitor, events, maxEvents) : 0;
}

void UpdaterShell::Shutdown() {
  // The device goes first: the restart byte is written through the library's calls, so it must
  // happen before Unload.
  if (m_device) {
    if (m_device->IsOpen()) {
      const uint8_t restart = kRequestRestart;
      uint32_t written = 0;
      m_device->Bridge().Write(m_device->Handle(), &restart, 1, &written);
      m_device->CloseDevice(-1);
    }
    m_device.reset();
  }
  if (m_monitor) {
    if (m_beforeMonitorClose) {
      // The callback is taken out before it runs, so a later Shutdown never runs it again.
      std::exchange(m_beforeMonitorClose, nullptr)();
    }
    // Closed after the callback, so the window's notifier is gone before the descriptor it watches
    // is.
    m_loader.Api().CloseMonitor(m_monitor);
    m_monitor = nullptr;
  }
  // The library is unloaded only after its device and monitor are closed, as Unload requires. The
  // folder goes next, and the lock last.
  m_loader.Unload();
  m_folder.Remove();
  m_lock.Release();
}

}  // namespace jx
