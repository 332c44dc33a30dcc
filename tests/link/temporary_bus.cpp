/*
 * Creates a fresh folder under the system temp directory for each TemporaryBus, points
 * JX740_BUS_DIR at it for the object's lifetime, and offers a polling wait for conditions that
 * settle asynchronously.
 */
#include "temporary_bus.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace linktest {

TemporaryBus::TemporaryBus() {
  std::string pattern = (std::filesystem::temp_directory_path() / "jx-link-XXXXXX").string();
  // mkdtemp fills in the six X characters in place, so pattern then holds the path it created.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  m_path = pattern;
  ::setenv("JX740_BUS_DIR", m_path.c_str(), 1);
}

TemporaryBus::~TemporaryBus() {
  ::unsetenv("JX740_BUS_DIR");
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(m_path, ignored);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) {
      return condition();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  return true;
}

}  // namespace linktest
