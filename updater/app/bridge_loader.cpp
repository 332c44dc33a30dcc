/*
 * Loads the USB bridge library, either from its file or from an anonymous memory file holding the
 * given bytes, and resolves its entry points into a BridgeApi. The memory file is used when the
 * caller asks for it, when the file's directory is mounted noexec, or when the loader refuses to
 * map its code. Every required call must resolve. Optional groups are kept only when they are
 * complete. Load unloads first, and Unload clears the table before closing the library and its
 * memory file, so at most one library is held at a time.
 */
#include "bridge_loader.h"

#include "diagnostics.h"
#include "write_all.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jx {

using namespace jx::amplifier;

namespace {

std::string LastDlError() {
  // dlerror gives null when no error is pending.
  const char* text = dlerror();
  return text ? text : "unknown reason";
}

// The dynamic loader's words when a file system refuses executable mappings.
bool RefusedToRunCode(const std::string& dlError) {
  // Only these loader messages send the load to memory; others, such as a missing file, are
  // reported as they are.
  return dlError.find("failed to map segment") != std::string::npos ||
         dlError.find("Operation not permitted") != std::string::npos;
}

bool OnNoExecMount(const std::filesystem::path& path) {
  struct statvfs info {};
  // Checks the mount flags of the file's directory; a failed statvfs counts as executable, leaving
  // the decision to dlopen.
  return statvfs(path.parent_path().c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) != 0;
}

template <typename Function>
bool BindOne(void* library, const char* name, Function& slot) {
  // Clears any earlier error so it cannot be confused with this lookup.
  dlerror();
  void* address = dlsym(library, name);
  if (!address) {
    return false;
  }
  // The slot is written only on success, so a missing symbol leaves it as it was (null in a fresh
  // BridgeApi).
  slot = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace

BridgeLoader::~BridgeLoader() {
  Unload();
}

bool BridgeLoader::Load(const std::filesystem::path& path, std::string_view bytes,
                        bool memoryFileOnly, std::string* error) {
  // A second Load would otherwise keep the earlier handle and memory file open.
  Unload();
  std::string dlError;
  bool loaded = false;
  // When the file is skipped, dlError stays empty, and the next test takes that as a reason to
  // load from memory.
  if (!memoryFileOnly && !OnNoExecMount(path)) {
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_library) {
      m_source = Source::File;
      loaded = true;
    } else {
      dlError = LastDlError();
    }
  }
  // For example, a file that does not exist gives a message that neither check matches, so the
  // load fails with that message instead of trying memory.
  if (!loaded && (memoryFileOnly || dlError.empty() || RefusedToRunCode(dlError))) {
    loaded = LoadFromMemory(bytes, &dlError);
  }
  if (!loaded) {
    *error = "The USB bridge library " + path.string() + " cannot be loaded: " + dlError;
    return false;
  }
  std::string missing;
  // A library lacking a required call is dropped, so m_api is never left half filled.
  if (!Bind(&missing)) {
    *error = "The USB bridge library " + path.string() + " lacks the function " + missing + ".";
    Unload();
    return false;
  }
  return true;
}

bool BridgeLoader::LoadFromMemory(std::string_view bytes, std::string* dlError) {
  // MFD_CLOEXEC keeps the descriptor out of programs started with exec.
  const int fd = memfd_create("libSiUSBXp.so", MFD_CLOEXEC);
  if (fd < 0) {
    *dlError = std::string("no memory file: ") + std::strerror(errno);
    return false;
  }
  if (!WriteAll(fd, bytes)) {
    *dlError = std::string("cannot fill the memory file: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  // The memory file has no path on disk, so the loader opens it through the process's link to its
  // descriptor.
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  m_library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_library) {
    *dlError = LastDlError();
    close(fd);
    return false;
  }
  // Kept open while the library is loaded and closed in Unload.
  m_memoryFd = fd;
  m_source = Source::MemoryFile;
  return true;
}

bool BridgeLoader::Bind(std::string* missing) {
  BridgeApi api;
  struct Required {
    const char* name;
    bool bound;
  };
  // Every lookup runs while the table is built; the first one unbound in table order is the one
  // reported.
  const Required required[] = {
      {"SI_GetNumDevices", BindOne(m_library, "SI_GetNumDevices", api.GetNumDevices)},
      {"SI_GetProductString", BindOne(m_library, "SI_GetProductString", api.GetProductString)},
      {"SI_Open", BindOne(m_library, "SI_Open", api.Open)},
      {"SI_Close", BindOne(m_library, "SI_Close", api.Close)},
      {"SI_SetTimeouts", BindOne(m_library, "SI_SetTimeouts", api.SetTimeouts)},
      {"SI_GetTimeouts", BindOne(m_library, "SI_GetTimeouts", api.GetTimeouts)},
      {"SI_Read", BindOne(m_library, "SI_Read", api.Read)},
      {"SI_Write", BindOne(m_library, "SI_Write", api.Write)},
      {"SI_FlushBuffers", BindOne(m_library, "SI_FlushBuffers", api.FlushBuffers)},
      {"SI_CheckRXQueue", BindOne(m_library, "SI_CheckRXQueue", api.CheckRXQueue)},
  };
  for (const Required& call : required) {
    if (!call.bound) {
      *missing = call.name;
      return false;
    }
  }
  // Without the monitor the updater still works; it only learns of arrivals when asked.
  const bool monitor = BindOne(m_library, "SI_OpenMonitor", api.OpenMonitor) &&
                       BindOne(m_library, "SI_MonitorDescriptor", api.MonitorDescriptor) &&
                       BindOne(m_library, "SI_ReadMonitorEvents", api.ReadMonitorEvents) &&
                       BindOne(m_library, "SI_CloseMonitor", api.CloseMonitor);
  // A partial group is wiped, so testing one pointer tells whether the whole group is there.
  if (!monitor) {
    api.OpenMonitor = nullptr;
    api.MonitorDescriptor = nullptr;
    api.ReadMonitorEvents = nullptr;
    api.CloseMonitor = nullptr;
  }
  // Without transfer records the window polls the receive queue for replies, as it once did;
  // with them it waits asleep in the bridge.
  const bool transfers = BindOne(m_library, "SI_CreateTransfer", api.CreateTransfer) &&
                         BindOne(m_library, "SI_DestroyTransfer", api.DestroyTransfer) &&
                         BindOne(m_library, "SI_WaitTransfer", api.WaitTransfer) &&
                         BindOne(m_library, "SI_CancelTransfer", api.CancelTransfer) &&
                         BindOne(m_library, "SI_GetTransferResult", api.GetTransferResult);
  if (!transfers) {
    api.CreateTransfer = nullptr;
    api.DestroyTransfer = nullptr;
    api.WaitTransfer = nullptr;
    api.CancelTransfer = nullptr;
    api.GetTransferResult = nullptr;
  }
  // A library from before the count of refused devices leaves the entry empty.
  BindOne(m_library, "SI_GetNumDeniedDevices", api.GetNumDeniedDevices);
  // Optional as well: the window tells a returning amplifier by its events, not by its handle.
  BindOne(m_library, "SI_HandleReachesDevice", api.HandleReachesDevice);
  // The library writes its diagnostic lines where the program's own go (off unless turned
  // on); one from before the call writes none.
  void (*setDiagnosticSink)(SI_DIAGNOSTIC_ENABLED, SI_DIAGNOSTIC_WRITE) = nullptr;
  // Passes the current diagnostic sink's callbacks to the library only if it offers the setter.
  if (BindOne(m_library, "SI_SetDiagnosticSink", setDiagnosticSink)) {
    const diag::Sink& sink = diag::CurrentSink();
    setDiagnosticSink(sink.enabled, sink.write);
  }
  // The table is published only once every required entry is bound.
  m_api = api;
  return true;
}

void BridgeLoader::Unload() {
  // Cleared before dlclose, so no pointer into the closed library remains.
  m_api = BridgeApi{};
  if (m_library) {
    dlclose(m_library);
    m_library = nullptr;
  }
  // The memory file is closed only after the library opened from it.
  if (m_memoryFd >= 0) {
    close(m_memoryFd);
    m_memoryFd = -1;
  }
}

}  // namespace jx
