// Binary requests and replies written as lists of byte values in the simulator's tests.
#pragma once

#include <initializer_list>
#include <string>

namespace jxsim::testing {

inline std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values)
    bytes.push_back(static_cast<char>(v));
  return bytes;
}

}  // namespace jxsim::testing
