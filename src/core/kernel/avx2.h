// The AVX2 kernel: the vector loops of block_runs.h on 32-byte vectors,
// sixteen pairs in one load, with BMI1's bit instructions, which every
// processor with AVX2 has. Only for processors that have them (select.cc
// asks).
#pragma once

#include "core/kernel/kernel.h"

namespace qvn::kernel {

#if defined(__x86_64__)
extern const DecodeKernel kAvx2;
#endif

}  // namespace qvn::kernel
