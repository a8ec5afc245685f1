// The kernels this processor can run, asked once: the scalar one, the
// reference, and the best one, which the program runs.
#pragma once

#include <vector>

#include "core/kernel/kernel.h"

// The kernels this processor can run, the scalar one first and the best
// last.
const std::vector<const DecodeKernel*>& availableKernels();
const DecodeKernel& scalarKernel();
const DecodeKernel& bestKernel();
