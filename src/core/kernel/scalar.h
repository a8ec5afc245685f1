// The scalar kernel: plain code that any processor runs, one byte at a
// time. It is the reference that every other kernel must agree with.
#pragma once

#include "core/kernel/kernel.h"

namespace qvn::kernel {

extern const DecodeKernel kScalar;

}  // namespace qvn::kernel
