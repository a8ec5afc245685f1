// The running checksum as the kernels keep it: the rule c' = 2c + (256 - v)
// taken for many bytes at once, and the folds that keep a value congruent
// to the checksum mod 10000 below a bound without a division. Every bound
// that the kernels rely on is checked here when the program is compiled;
// the asserts check that the values stay inside them.
#pragma once

#include <cassert>
#include <cstdint>

#include "core/format.h"

namespace qvn::kernel {

constexpr uint64_t kModulus = qvn::kChecksumModulus;           // 10000
constexpr uint64_t kFieldModulus = qvn::kChecksumFieldModulus;  // 1000
static_assert(kModulus % kFieldModulus == 0,
              "a value congruent to the checksum mod 10000 gives its field mod 1000");

// The rule is linear: k steps take c to 2^k c + 256 (2^k - 1) - sum over
// the k bytes of 2^(k-1-i) v_i (the weighted sum, at most 255 (2^k - 1)).
constexpr uint64_t steps(uint64_t c, unsigned k, uint64_t weighted) {
  return (c << k) + (256 * ((uint64_t{1} << k) - 1) - weighted);
}
// A bound for k steps from a value below `below`.
constexpr uint64_t stepsBelow(uint64_t below, unsigned k) { return (below + 256) << k; }

// Sixteen steps from a value congruent to c: 2^16 is 5536 mod 10000, so
// c * 5536 + 256 (2^16 - 1) - weighted is congruent to where they take c.
constexpr uint64_t kSixteenSteps = (uint64_t{1} << 16) % kModulus;
constexpr uint64_t kSixteenOffsets = 256 * ((uint64_t{1} << 16) - 1);
constexpr uint64_t sixteenSteps(uint64_t c, uint64_t weighted) {
  return c * kSixteenSteps + kSixteenOffsets - weighted;
}
constexpr uint64_t sixteenStepsBelow(uint64_t below) {
  return below * kSixteenSteps + kSixteenOffsets;
}

// The fold at 2^32: 2^32 is 7296 mod 10000, so the high bits times 7296
// added to the low 32 bits give a congruent value, a multiply-add instead
// of a division.
constexpr uint64_t kFold32 = (uint64_t{1} << 32) % kModulus;
constexpr uint64_t fold32(uint64_t c) { return (c & 0xFFFFFFFFu) + (c >> 32) * kFold32; }
constexpr uint64_t fold32Below(uint64_t below) {
  return (uint64_t{1} << 32) + ((below - 1) >> 32) * kFold32;
}
static_assert(fold32Below(~uint64_t{0}) < (uint64_t{1} << 46), "any 64-bit value folds");

// The same at 2^31 (3648 mod 10000), for the field's remainder.
constexpr uint64_t kFold31 = (uint64_t{1} << 31) % kModulus;
constexpr uint64_t fold31(uint64_t c) { return (c & 0x7FFFFFFFu) + (c >> 31) * kFold31; }
constexpr uint64_t fold31Below(uint64_t below) {
  return (uint64_t{1} << 31) + ((below - 1) >> 31) * kFold31;
}

// The field of a value below kFieldDomain: the fold at 2^31 brings it below
// 2^32, where the remainder mod 1000 is a 32-bit multiply. (Above the
// domain the folded value would not fit in 32 bits: every caller keeps
// below it by the bounds here.)
constexpr uint64_t kFieldDomain = uint64_t{1} << 50;
static_assert(fold31Below(kFieldDomain) <= (uint64_t{1} << 32), "the folded value fits in 32 bits");
inline uint32_t fieldOf(uint64_t c) {
  assert(c < kFieldDomain);
  return static_cast<uint32_t>(fold31(c)) % static_cast<uint32_t>(kFieldModulus);
}

// The short blocks' value: below 2^32 between folds at 2^31 (fold31 of any
// value below the domain), and folded again at the latest after
// kShortPairsPerFold pairs, the most that keep it inside the field's domain.
constexpr uint64_t kShortBelow = uint64_t{1} << 32;
static_assert(fold31Below(kFieldDomain) <= kShortBelow);
constexpr unsigned kShortPairsPerFold = [] {
  unsigned k = 0;
  while (stepsBelow(kShortBelow, k + 1) <= kFieldDomain) ++k;
  return k;
}();
static_assert(kShortPairsPerFold == 17);
inline uint32_t shortFold(uint64_t c) {
  assert(c < kFieldDomain);
  return static_cast<uint32_t>(fold31(c));
}

// The vector kernels' value between blocks: below kHeldBelow. Each way of
// taking pairs keeps it so, from any value below it:
constexpr uint64_t kHeldBelow = uint64_t{1} << 38;
static_assert(kHeldBelow <= kFieldDomain, "the run of short blocks starts from a held value");
// - up to fifteen steps, then a fold (a group cut short, a short block),
static_assert(fold32Below(stepsBelow(kHeldBelow, 15)) <= kHeldBelow);
// - sixteen steps at once, then a fold (a group of a long block),
static_assert(fold32Below(sixteenStepsBelow(kHeldBelow)) <= kHeldBelow);
// - a whole block's steps at once (see block_runs.h: c * 2^n mod 10000,
//   plus less than 2^30), then a fold.
constexpr uint64_t kWholeBlockOffsetsBelow = uint64_t{1} << 30;
static_assert(fold32Below(kHeldBelow * kModulus + kWholeBlockOffsetsBelow) <= kHeldBelow);
// Pairs taken one group at a time in the pairs loop are folded only from
// kGroupsFoldFrom on: sixteen steps from below it stay inside 64 bits,
// and a fold brings them back below it; a group cut short, or sixteen
// single steps, from below it fold back below kHeldBelow.
constexpr uint64_t kGroupsFoldFrom = uint64_t{1} << 40;
static_assert(kHeldBelow <= kGroupsFoldFrom);
static_assert(sixteenStepsBelow(kGroupsFoldFrom) < (uint64_t{1} << 54));
static_assert(fold32Below(sixteenStepsBelow(kGroupsFoldFrom)) <= kGroupsFoldFrom);
static_assert(fold32Below(stepsBelow(kGroupsFoldFrom, 16)) <= kHeldBelow);

}  // namespace qvn::kernel
