// A private device bus for one test: a directory "bus" inside a TempDir (the server creates
// it), made the process's bus through JX740_BUS_DIR while this object lives.
#pragma once

#include <filesystem>

#include "temp_dir.h"

namespace jxtest {

class TemporaryBus {
 public:
  TemporaryBus();
  ~TemporaryBus();
  TemporaryBus(const TemporaryBus&) = delete;
  TemporaryBus& operator=(const TemporaryBus&) = delete;

  // The bus directory.
  const std::filesystem::path& Path() const { return m_bus; }
  // The private directory around it, for other files a test needs.
  const std::filesystem::path& Root() const { return m_root.Path(); }

 private:
  TempDir m_root{"jx740-bus"};
  std::filesystem::path m_bus;
};

}  // namespace jxtest
