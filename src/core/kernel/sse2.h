// The SSE2 kernel: the vector loops of block_runs.h on 16-byte vectors,
// which every x86-64 processor has.
#pragma once

#include "core/kernel/kernel.h"

namespace qvn::kernel {

#if defined(__x86_64__)
extern const DecodeKernel kSse2;
#endif

}  // namespace qvn::kernel
