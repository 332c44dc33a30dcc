/*
 * Fixed-capacity FIFO of bytes that discards its oldest bytes to make room. m_start is the read
 * position and m_size the count held, with positions wrapping modulo m_capacity. The storage is
 * allocated on the first non-empty Push.
 */
#include "byte_ring.h"

#include <algorithm>
#include <cstring>

namespace jxbridge {

ByteRing::ByteRing(size_t capacity) : m_capacity(capacity) {}

size_t ByteRing::Push(const char* data, size_t size) {
  if (size == 0 || m_capacity == 0) {
    // With capacity 0 every byte is reported as dropped.
    return size;
  }
  if (!m_data) {
    m_data = std::make_unique_for_overwrite<char[]>(m_capacity);
  }
  size_t dropped = 0;
  if (size >= m_capacity) {
    // Only the newest bytes fit: everything held and the head of the new bytes go.
    dropped = m_size + size - m_capacity;
    data += size - m_capacity;
    size = m_capacity;
    m_start = 0;
    m_size = 0;
  } else if (m_size + size > m_capacity) {
    // Example: capacity 8, start 3, size 6, pushing 4 gives excess 2, start 5, size 4; writing
    // then begins at (5 + 4) % 8 = 1.
    const size_t excess = m_size + size - m_capacity;
    m_start = (m_start + excess) % m_capacity;
    m_size -= excess;
    dropped = excess;
  }
  size_t end = (m_start + m_size) % m_capacity;
  const size_t first = std::min(size, m_capacity - end);
  std::memcpy(m_data.get() + end, data, first);
  // The second copy covers the wrapped part and copies nothing when no wrap is needed.
  std::memcpy(m_data.get(), data + first, size - first);
  m_size += size;
  return dropped;
}

size_t ByteRing::Pop(char* out, size_t size) {
  const size_t count = std::min(size, m_size);
  if (count == 0) {
    return 0;
  }
  const size_t first = std::min(count, m_capacity - m_start);
  std::memcpy(out, m_data.get() + m_start, first);
  std::memcpy(out + first, m_data.get(), count - first);
  m_start = (m_start + count) % m_capacity;
  m_size -= count;
  if (m_size == 0) {
    // Restarting at 0 keeps the next pushes contiguous.
    m_start = 0;
  }
  return count;
}

void ByteRing::Clear() {
  m_start = 0;
  m_size = 0;
}

}  // namespace jxbridge
