// Loads the USB bridge library at run time and fills the updater's bridge table from it, so
// that the updater executable never names the library at link time. The library is
// loaded from its file in the work folder; where that folder's file system forbids
// running code (a noexec mount), from an anonymous memory file holding the same bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "bridge_api.h"

namespace jx {

class BridgeLoader {
 public:
  enum class Source { File, MemoryFile };

  BridgeLoader() = default;
  // Unloads the library (Unload).
  ~BridgeLoader();
  BridgeLoader(const BridgeLoader&) = delete;
  BridgeLoader& operator=(const BridgeLoader&) = delete;

  // Loads the library file at the absolute `path`, whose content is `bytes`, and binds the
  // ten device calls and, when the library has them, the four monitor calls. With
  // `memoryFileOnly` the file is not tried. False with a text for the user when the
  // library cannot be loaded or lacks a device call; nothing stays loaded then.
  bool Load(const std::filesystem::path& path, std::string_view bytes, bool memoryFileOnly,
            std::string* error);
  // Closes the library. Every handle and monitor from it must be closed before.
  void Unload();

  bool IsLoaded() const { return m_library != nullptr; }
  Source LoadedFrom() const { return m_source; }
  // The bound calls; empty while nothing is loaded.
  const jx::amplifier::BridgeApi& Api() const { return m_api; }

 private:
  bool LoadFromMemory(std::string_view bytes, std::string* dlError);
  bool Bind(std::string* missing);

  void* m_library = nullptr;
  // The anonymous file stays open while the library is loaded, so that its number, which
  // names the library to the dynamic loader, cannot be given to another library meanwhile.
  int m_memoryFd = -1;
  Source m_source = Source::File;
  jx::amplifier::BridgeApi m_api;
};

}  // namespace jx
