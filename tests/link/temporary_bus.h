// A private device-bus directory for one test (mkdtemp, mode 0700), made the process's
// bus through JX740_BUS_DIR while it lives, and removed with everything in it after.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace linktest {

class TemporaryBus {
 public:
  TemporaryBus();
  ~TemporaryBus();
  TemporaryBus(const TemporaryBus&) = delete;
  TemporaryBus& operator=(const TemporaryBus&) = delete;

  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Polls `condition` until it holds or `deadline` passes; returns its last value.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::milliseconds{5000});

}  // namespace linktest
