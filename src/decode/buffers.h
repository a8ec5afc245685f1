// Buffers that make do with less: under a tight memory limit the decoder
// goes on with smaller buffers, and fewer of them, rather than fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Allocates `size` bytes or, if that much cannot be had, the most of
// `size` / 2, `size` / 4, ... down to `least` that can; `size` becomes what
// was allocated. Throws std::bad_alloc if not even `least` can be had.
std::unique_ptr<uint8_t[]> allocateUpTo(size_t& size, size_t least);
