#include "core/kernel/select.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "core/kernel/avx2.h"
#include "core/kernel/scalar.h"
#include "core/kernel/sse2.h"

namespace {

#if defined(__x86_64__)
// Whether the processor has AVX2 (and BMI1) and the system saves its
// registers. (Asked here with a few CPUID instructions rather than through
// the compiler's run-time library, which asks for every feature at
// start-up: in a virtual machine each CPUID costs a trip to the host.)
bool hasAvx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6) != 6) return false;  // the SSE and AVX state
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0 && (b & bit_BMI) != 0;
}
#endif

}  // namespace

const std::vector<const DecodeKernel*>& availableKernels() {
  static const std::vector<const DecodeKernel*> kernels = [] {
    std::vector<const DecodeKernel*> found{&qvn::kernel::kScalar};
#if defined(__x86_64__)
    // SSE2 is part of every x86-64 processor; AVX2 of most.
    found.push_back(&qvn::kernel::kSse2);
    if (hasAvx2()) found.push_back(&qvn::kernel::kAvx2);
#elif defined(QVN_HAVE_SSE2_KERNEL)
    found.push_back(&qvn::kernel::kSse2);
#endif
    return found;
  }();
  return kernels;
}

const DecodeKernel& scalarKernel() { return *availableKernels().front(); }

const DecodeKernel& bestKernel() { return *availableKernels().back(); }
