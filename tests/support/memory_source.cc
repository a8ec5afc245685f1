/*
 * Serves reads from a string, logging each request with its original count before that count is
 * shortened or the read fails.
 */
#include "support/memory_source.h"

#include <algorithm>
#include <cstring>

#include "terminal/ending.h"

size_t MemorySource::readAt(int64_t position, uint8_t* buffer, size_t count) {
  {
    std::lock_guard<std::mutex> lock(readsMutex_);
    reads.push_back({position, count});
  }
  if (unreadableFrom) {
    if (position >= *unreadableFrom) throw RuntimeFailure("read: Input/output error");
    // With unreadableFrom at 10, a read of 8 bytes at position 6 is cut to 4, positions 6 to 9.
    count = std::min(count, static_cast<size_t>(*unreadableFrom - position));
  }
  if (position < 1 || static_cast<uint64_t>(position - 1) >= bytes_.size()) return 0;
  size_t offset = static_cast<size_t>(position - 1);
  size_t n = std::min(count, bytes_.size() - offset);
  std::memcpy(buffer, bytes_.data() + offset, n);
  return n;
}
