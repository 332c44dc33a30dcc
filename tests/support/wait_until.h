// Tests wait for a condition with a deadline, never for a fixed time.
#pragma once

#include <chrono>
#include <functional>

namespace jxtest {

// Polls `condition` every 2 ms until it holds or `deadline` passes; returns its last value.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds{10});

}  // namespace jxtest
