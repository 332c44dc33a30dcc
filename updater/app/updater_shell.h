// The updater's start-up and shut-down around its window: one instance per user, a private
// work folder with the carried bridge library and firmware image, the library loaded from
// there, the amplifier access and the device monitor; and, on the way out, the restart
// request to an amplifier still open, then everything released in reverse order.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge_api.h"
#include "bridge_loader.h"
#include "device_access.h"
#include "instance_lock.h"
#include "work_folder.h"

namespace jx {

inline constexpr char kAlreadyRunningText[] = "JX740 Updater is already running.";

struct UpdaterShellOptions {
  std::filesystem::path lockFile;          // empty: InstanceLock::DefaultPath()
  std::filesystem::path workBase;          // empty: WorkFolder::DefaultBase()
  bool memoryFileOnly = false;             // load the library from a memory file, as on noexec
  std::optional<std::string> bridgeBytes;  // in place of the carried library
};

class UpdaterShell {
 public:
  enum class StartResult { Started, AlreadyRunning, Failed };

  explicit UpdaterShell(UpdaterShellOptions options = {});
  // Shuts down (Shutdown).
  ~UpdaterShell();
  UpdaterShell(const UpdaterShell&) = delete;
  UpdaterShell& operator=(const UpdaterShell&) = delete;

  // Takes the instance lock, writes both files into a new work folder, loads the library
  // and binds its calls. AlreadyRunning with kAlreadyRunningText when another updater
  // runs; Failed with a text for the user when the library cannot be provided or loaded.
  // After anything but Started the caller shows ErrorText() and ends; whatever was set up
  // has been released again.
  StartResult Start();
  const std::string& ErrorText() const { return m_error; }

  // Valid from a successful Start to Shutdown.
  amplifier::DeviceAccess& Device() { return *m_device; }
  const jx::amplifier::BridgeApi& Api() const { return m_loader.Api(); }
  std::filesystem::path FirmwarePath() const;
  const std::filesystem::path& WorkFolderPath() const { return m_folder.Path(); }
  BridgeLoader::Source LibrarySource() const { return m_loader.LoadedFrom(); }

  // Opens the device monitor and returns its pollable descriptor, or -1 when the library
  // has no monitor or it cannot be set up. `beforeClose` runs at shut-down just before the
  // monitor closes: the window deletes the notifier that watches the descriptor there.
  int OpenMonitor(std::function<void()> beforeClose);
  // Takes waiting monitor events (0 when none or no monitor); never waits.
  int ReadMonitorEvents(SI_DEVICE_EVENT* events, int maxEvents);

  // Sends the restart request 0x05 to an amplifier still open (in either mode, so that one
  // left in its bootloader starts its application), closes it, closes the monitor, unloads
  // the library, deletes both files and the folder, and drops the instance lock. Failures
  // are ignored; calling it again does nothing.
  void Shutdown();

 private:
  StartResult Fail(StartResult result, std::string text);

  UpdaterShellOptions m_options;
  std::string m_error;
  InstanceLock m_lock;
  WorkFolder m_folder;
  BridgeLoader m_loader;
  std::unique_ptr<amplifier::DeviceAccess> m_device;
  SI_MONITOR* m_monitor = nullptr;
  std::function<void()> m_beforeMonitorClose;
};

}  // namespace jx
