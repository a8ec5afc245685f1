// The SSE2 kernel: the vector loops of block_runs.h on 16-byte vectors,
// which every x86-64 processor has; in the WebAssembly build (compiled with
// -msimd128 -msse2) emscripten maps them to WebAssembly's 128-bit vectors.
#pragma once

#include "core/kernel/kernel.h"

// (QVNCODES_WASM_SSE2: the WebAssembly build that compiles it so.)
#if defined(__x86_64__) || defined(QVNCODES_WASM_SSE2)
#define QVN_HAVE_SSE2_KERNEL 1
#endif

namespace qvn::kernel {

#if defined(QVN_HAVE_SSE2_KERNEL)
extern const DecodeKernel kSse2;
#endif

}  // namespace qvn::kernel
