// Where the console window's top-left corner was, kept by the application between runs.
#pragma once

#include <cstdint>

namespace korvane {

struct WindowOrigin {
  static constexpr int32_t kNone = 2147483647;  // no origin stored

  int32_t x = kNone;
  int32_t y = kNone;

  bool IsSet() const { return x != kNone && y != kNone; }
};

}  // namespace korvane
