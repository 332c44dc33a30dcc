/*
 * Polls a condition every 2 ms until it holds or a steady-clock deadline passes.
 */
#include "wait_until.h"

#include <thread>

namespace jxtest {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) {
      // One last check after the deadline, so a condition that became true during the final sleep
      // still counts.
      return condition();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  return true;
}

}  // namespace jxtest
