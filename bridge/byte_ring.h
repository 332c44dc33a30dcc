// A bounded byte queue: the unread device output of one open handle. Beyond its capacity
// the oldest bytes go, so that a device the caller does not read cannot grow the memory.
#pragma once

#include <cstddef>
#include <memory>

namespace jxbridge {

class ByteRing {
 public:
  explicit ByteRing(size_t capacity);

  // Appends the bytes and returns how many of the oldest ones were dropped to make room.
  size_t Push(const char* data, size_t size);
  // Moves up to `size` of the oldest bytes out and returns how many.
  size_t Pop(char* out, size_t size);
  void Clear();

  size_t Size() const { return m_size; }
  size_t Capacity() const { return m_capacity; }

 private:
  size_t m_capacity = 0;
  std::unique_ptr<char[]> m_data;  // allocated with the first byte, as most handles read little
  size_t m_start = 0;
  size_t m_size = 0;
};

}  // namespace jxbridge
