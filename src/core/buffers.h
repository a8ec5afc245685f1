// Buffers that make do with less: under a tight memory limit the decoder
// goes on with smaller buffers, and fewer of them, rather than fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// Allocates `size` bytes or, if that much cannot be had, the most of
// `size` / 2, `size` / 4, ... down to `least` that can; `size` becomes what
// was allocated. Throws std::bad_alloc if not even `least` can be had.
std::unique_ptr<uint8_t[]> allocateUpTo(size_t& size, size_t least);

// Bytes that start on a boundary of `alignment` (a power of two).
struct AlignedDelete {
  std::align_val_t alignment;
  void operator()(uint8_t* bytes) const { ::operator delete[](bytes, alignment); }
};
using AlignedBytes = std::unique_ptr<uint8_t[], AlignedDelete>;

// As allocateUpTo, on a boundary of `alignment`.
AlignedBytes allocateAlignedUpTo(size_t& size, size_t least, size_t alignment);
