#include "core/kernel/avx2.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "core/format.h"
#include "core/kernel/block_end.h"
#include "core/kernel/checksum.h"
#include "core/kernel/tables.h"

// Everything below is compiled for AVX2 and BMI1 (see block_runs.h). No
// function of this file runs before select.cc has found them.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi")
#endif
#define QVN_KERNEL_TARGET_REGION

namespace qvn::kernel {
namespace {

struct Avx2Ops {
  // A group's pairs: their values, 16 H + L, in the 16-bit lanes, and which
  // letters are valid (a letter is valid when its distance from its base
  // letter is 0 to 15).
  static __m256i values(const uint8_t* input, uint32_t& validLetters) {
    const __m256i base = _mm256_set1_epi16(static_cast<short>(qvn::kLowBase << 8 | qvn::kHighBase));
    const __m256i a =
        _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(input)), base);
    const __m256i high4 = _mm256_set1_epi8(static_cast<char>(0xF0));
    validLetters = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(a, high4), _mm256_setzero_si256())));
    // 16 H + L in one multiply-add of each pair of bytes.
    return _mm256_maddubs_epi16(a, _mm256_set1_epi16(0x0110));
  }
  // Stores sixteen values as bytes.
  static void pack(__m256i v, uint8_t* output) {
    // Packing works within each half: the bytes of lanes 0-7 and 8-15 land in
    // the low eight bytes of each half, which the permute brings together.
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm256_castsi256_si128(packed));
  }
  // The sum of the four 32-bit lanes.
  static uint32_t total(__m128i sums) {
    const __m128i pairSums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(
        _mm_add_epi32(pairSums, _mm_shuffle_epi32(pairSums, _MM_SHUFFLE(2, 3, 0, 1)))));
  }
  static uint32_t total(__m256i sums) {
    return total(_mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1)));
  }
  // Stores sixteen values and gives their sum weighted 2^15 ... 2^0.
  static uint32_t store(__m256i v, uint8_t* output) {
    pack(v, output);
    // Weights 2^7 ... 2^0 within each half; the first half counts 2^8 more.
    const __m256i weights =
        _mm256_setr_epi16(128, 64, 32, 16, 8, 4, 2, 1, 128, 64, 32, 16, 8, 4, 2, 1);
    const __m256i sums = _mm256_madd_epi16(v, weights);
    return total(_mm_add_epi32(_mm_slli_epi32(_mm256_castsi256_si128(sums), 8),
                               _mm256_extracti128_si256(sums, 1)));
  }

  // Kept as plain numbers, so that the types that hold one (block_runs.h)
  // pass it as any value.
  struct Keep {
    alignas(32) int16_t lanes[16];
  };
  static Keep keep(size_t pairs) {
    Keep keep{};
    for (size_t i = 0; i < 16; ++i) keep.lanes[i] = static_cast<int16_t>(i < pairs ? -1 : 0);
    return keep;
  }

  static unsigned decode(const uint8_t* input, uint8_t* output, uint32_t& weighted) {
    uint32_t validLetters;
    __m256i v = values(input, validLetters);
    const unsigned k = static_cast<unsigned>(__builtin_ctzll(~uint64_t{validLetters})) / 2;
    if (k < 16) {
      const __m256i count = _mm256_set1_epi16(static_cast<short>(k));
      v = _mm256_and_si256(
          v, _mm256_cmpgt_epi16(
                 count, _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
    }
    weighted = store(v, output);
    return k;
  }
  static uint32_t decodeKept(const uint8_t* input, uint8_t* output, const Keep& keep,
                             uint32_t& weighted) {
    uint32_t validLetters;
    const __m256i v =
        _mm256_and_si256(values(input, validLetters),
                         _mm256_load_si256(reinterpret_cast<const __m256i*>(keep.lanes)));
    weighted = store(v, output);
    return validLetters;
  }
  template <size_t N>
  static uint32_t decodeShort(const uint8_t* input, uint8_t* output, uint32_t& weighted) {
    uint32_t validLetters;
    if constexpr (N > 8) {
      const __m256i v = values(input, validLetters);
      pack(v, output);
      weighted = total(_mm256_madd_epi16(
          v, _mm256_load_si256(reinterpret_cast<const __m256i*>(ShortWeights<N>::lanes.data()))));
    } else {
      // Eight pairs fill half a vector. A letter is valid when all four
      // high bits of its distance from the base letter are 0.
      const __m128i base = _mm_set1_epi16(static_cast<short>(qvn::kLowBase << 8 | qvn::kHighBase));
      const __m128i a =
          _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input)), base);
      validLetters = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
          _mm_and_si128(a, _mm_set1_epi8(static_cast<char>(0xF0))), _mm_setzero_si128())));
      const __m128i v = _mm_maddubs_epi16(a, _mm_set1_epi16(0x0110));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(output), _mm_packus_epi16(v, v));
      weighted = total(_mm_madd_epi16(
          v, _mm_load_si128(reinterpret_cast<const __m128i*>(ShortWeights<N>::lanes.data()))));
    }
    return validLetters;
  }
  template <size_t groups>
  static uint32_t wholeBlock(const uint8_t* input, uint8_t* output, const int16_t* weights,
                             uint32_t pastBlock, uint32_t& valid) {
    __m256i sum = _mm256_setzero_si256();
    uint32_t all = ~uint32_t{0};
    for (size_t g = 0; g < groups; ++g) {
      uint32_t validLetters;
      const __m256i v = values(input + 32 * g, validLetters);
      all &= validLetters | (g + 1 == groups ? pastBlock : 0);
      pack(v, output + 16 * g);
      sum = _mm256_add_epi32(
          sum, _mm256_madd_epi16(
                   v, _mm256_load_si256(reinterpret_cast<const __m256i*>(weights + 16 * g))));
    }
    valid = all;
    return total(sum);
  }

  static void marks(const uint8_t* p, uint64_t& opens, uint64_t& ends) {
    const __m256i open = _mm256_set1_epi8(static_cast<char>(qvn::kBlockOpen));
    const __m256i eof = _mm256_set1_epi8(static_cast<char>(qvn::kEndOfFileMark));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    opens = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, open))) |
            static_cast<uint64_t>(
                static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, open))))
                << 32;
    // The bytes that end a search are rare: their mask is made only when
    // there are some.
    const __m256i endsA = _mm256_or_si256(_mm256_cmpeq_epi8(a, zero), _mm256_cmpeq_epi8(a, eof));
    const __m256i endsB = _mm256_or_si256(_mm256_cmpeq_epi8(b, zero), _mm256_cmpeq_epi8(b, eof));
    ends = 0;
    if (!_mm256_testz_si256(_mm256_or_si256(endsA, endsB), _mm256_or_si256(endsA, endsB))) {
      ends = static_cast<uint32_t>(_mm256_movemask_epi8(endsA)) |
             static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(endsB))) << 32;
    }
  }
  static uint32_t searchEnds16(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ends = _mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(qvn::kBlockOpen))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(qvn::kEndOfFileMark)))));
    return static_cast<uint32_t>(_mm_movemask_epi8(ends));
  }
  static uint32_t lowestBit(uint64_t m) { return static_cast<uint32_t>(_tzcnt_u64(m)); }
  // Short blocks are taken many at a time up to fifteen pairs, all of them.
  static constexpr size_t kManyShortUpTo = 15;
  static unsigned countBits(uint64_t m) { return static_cast<unsigned>(__builtin_popcountll(m)); }
};

}  // namespace
}  // namespace qvn::kernel

#include "core/kernel/block_runs.h"

namespace qvn::kernel {
const DecodeKernel kAvx2{"Avx2", vectorScan<Avx2Ops>, vectorPairs<Avx2Ops>};
}  // namespace qvn::kernel

#undef QVN_KERNEL_TARGET_REGION
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
