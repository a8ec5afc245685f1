/*
 * Retries a failed allocation at half the size.
 */
#include "decode/buffers.h"

#include <new>

std::unique_ptr<uint8_t[]> allocateUpTo(size_t& size, size_t least) {
  for (;;) {
    try {
      return std::unique_ptr<uint8_t[]>(new uint8_t[size]);
    } catch (const std::bad_alloc&) {
      // From 10000 with `least` 4096: 5000, then throws.
      if (size / 2 < least || size <= 1) throw;
      size /= 2;
    }
  }
}
