/*
 * Allocates buffers by trying ever smaller sizes, with one retry loop shared by the plain and the
 * aligned form.
 */
#include "core/buffers.h"

namespace {

template <typename Allocate>
auto halvingUntilItFits(size_t& size, size_t least, Allocate allocate) {
  for (;;) {
    try {
      return allocate(size);
    } catch (const std::bad_alloc&) {
      // With size 100 and least 30, 100 and 50 are tried, not 25. The second test keeps a least of
      // 0 from halving down to nothing.
      if (size / 2 < least || size <= 1) throw;
      size /= 2;
    }
  }
}

}  // namespace

std::unique_ptr<uint8_t[]> allocateUpTo(size_t& size, size_t least) {
  return halvingUntilItFits(size, least,
                            [](size_t n) { return std::unique_ptr<uint8_t[]>(new uint8_t[n]); });
}

AlignedBytes allocateAlignedUpTo(size_t& size, size_t least, size_t alignment) {
  const std::align_val_t align{alignment};
  return halvingUntilItFits(size, least, [align](size_t n) {
    return AlignedBytes(static_cast<uint8_t*>(::operator new[](n, align)), AlignedDelete{align});
  });
}
