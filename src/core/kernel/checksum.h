// The running checksum and its algebra, in one place: the rule for one
// byte, the powers of two that n steps multiply by, and a run of bytes as
// the affine map it makes of the checksum, for the decoder and salvage;
// then the same rule taken for many bytes at once as the kernels keep it,
// with the folds that keep a value congruent to the checksum mod 10000
// below a bound without a division. Every bound that the kernels rely on
// is checked here when the program is compiled; the asserts check that
// the values stay inside them.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace qvn {

// The running checksum: starts at 0 and for each data byte v becomes
// (2 * old - v + 256) mod 10000. A checksum field holds it mod 1000.
inline constexpr int kChecksumModulus = 10000;
inline constexpr int kChecksumFieldModulus = 1000;

// One byte's step before the remainder: from c it is 2c + 256 - v.
template <class T>
constexpr T checksumStep(T c, uint8_t v) {
  return static_cast<T>(2 * c + 256 - v);
}
inline constexpr int nextChecksum(int checksum, uint8_t v) {
  return checksumStep(checksum, v) % kChecksumModulus;
}

// 2^n mod 10000, what n steps multiply the checksum by. From n = 4 on it
// repeats every 500: 2^n is 0 mod 16, and 2 has order 500 mod 625.
inline constexpr std::array<uint16_t, 504> kPowersOfTwo = [] {
  std::array<uint16_t, 504> powers{};
  int value = 1;
  for (uint16_t& p : powers) {
    p = static_cast<uint16_t>(value);
    value = 2 * value % kChecksumModulus;
  }
  return powers;
}();
constexpr int powerOfTwo(uint64_t n) {
  return kPowersOfTwo[static_cast<size_t>(n < 4 ? n : 4 + (n - 4) % 500)];
}

// A run of bytes as what it does to the checksum: each byte maps c to
// 2c + (256 - v), so `count` bytes map it to (2^count c + add) mod 10000,
// where `add` is where they take 0.
struct ChecksumRun {
  int add = 0;
  int64_t count = 0;

  // The run of `count` bytes that takes `from` to `to`.
  static constexpr ChecksumRun taking(int from, int to, int64_t count) {
    const int64_t add =
        (to - int64_t{powerOfTwo(static_cast<uint64_t>(count))} * from) % kChecksumModulus;
    return {static_cast<int>(add < 0 ? add + kChecksumModulus : add), count};
  }
  // The run with one more byte at its end.
  constexpr void take(uint8_t v) {
    add = nextChecksum(add, v);
    ++count;
  }
  // Where the run takes the checksum c (0 to 9999).
  constexpr int apply(int c) const {
    return static_cast<int>((int64_t{powerOfTwo(static_cast<uint64_t>(count))} * c + add) %
                            kChecksumModulus);
  }
};

}  // namespace qvn

namespace qvn::kernel {

constexpr uint64_t kModulus = qvn::kChecksumModulus;            // 10000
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
constexpr uint64_t kSixteenSteps = powerOfTwo(16);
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
constexpr uint64_t kFold32 = powerOfTwo(32);
constexpr uint64_t fold32(uint64_t c) { return (c & 0xFFFFFFFFu) + (c >> 32) * kFold32; }
constexpr uint64_t fold32Below(uint64_t below) {
  return (uint64_t{1} << 32) + ((below - 1) >> 32) * kFold32;
}
static_assert(fold32Below(~uint64_t{0}) < (uint64_t{1} << 46), "any 64-bit value folds");

// The same at 2^31 (3648 mod 10000), for the field's remainder.
constexpr uint64_t kFold31 = powerOfTwo(31);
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
