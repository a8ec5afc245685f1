#include "core/kernel/sse2.h"

#if defined(QVN_HAVE_SSE2_KERNEL)

#if defined(QVNCODES_WASM_SSE2) && !(defined(__wasm_simd128__) && defined(__SSE2__))
#error "the WebAssembly build compiles this file with -msimd128 -msse2"
#endif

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

// Everything below is compiled for SSE2 (see block_runs.h); the
// WebAssembly build has it from its flags.
#if defined(__EMSCRIPTEN__)
#elif defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif
#define QVN_KERNEL_TARGET_REGION

namespace qvn::kernel {
namespace {

struct Sse2Ops {
  // A group's 32 letters, less their base letters: a letter is valid when
  // its distance from its base is 0 to 15.
  struct Distances {
    __m128i a, b;  // pairs 0 to 7, 8 to 15
  };
  static __m128i distances(const uint8_t* p) {
    const __m128i base = _mm_set1_epi16(static_cast<short>(qvn::kLowBase << 8 | qvn::kHighBase));
    return _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), base);
  }
  static Distances distances32(const uint8_t* p) { return {distances(p), distances(p + 16)}; }
  // The valid letters of sixteen distances, bit i for letter i.
  static uint32_t valid(__m128i d) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_and_si128(d, _mm_set1_epi8(static_cast<char>(0xF0))), _mm_setzero_si128())));
  }
  static uint32_t valid(const Distances& d) { return valid(d.a) | valid(d.b) << 16; }
  // The pairs' values, 16 H + L, in the 16-bit lanes (H is in each lane's
  // low byte, L in its high byte).
  static __m128i values(__m128i d) {
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(d, _mm_set1_epi16(0x00FF)), 4),
                        _mm_srli_epi16(d, 8));
  }
  // The sum of the four 32-bit lanes.
  static uint32_t total(__m128i sums) {
    const __m128i pairSums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(
        _mm_add_epi32(pairSums, _mm_shuffle_epi32(pairSums, _MM_SHUFFLE(2, 3, 0, 1)))));
  }
  // Stores sixteen values and gives their sum weighted 2^15 ... 2^0.
  static uint32_t store(__m128i va, __m128i vb, uint8_t* output) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm_packus_epi16(va, vb));
    // Weights 2^7 ... 2^0 within each half; the first half counts 2^8 more.
    const __m128i weights = _mm_setr_epi16(128, 64, 32, 16, 8, 4, 2, 1);
    return total(
        _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(va, weights), 8), _mm_madd_epi16(vb, weights)));
  }

  struct Keep {
    __m128i a, b;
  };
  static Keep keep(size_t pairs) {
    const __m128i count = _mm_set1_epi16(static_cast<short>(pairs));
    return {_mm_cmpgt_epi16(count, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)),
            _mm_cmpgt_epi16(count, _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15))};
  }

  static unsigned decode(const uint8_t* input, uint8_t* output, uint32_t& weighted) {
    const Distances d = distances32(input);
    const uint64_t validLetters = valid(d);
    const unsigned k = static_cast<unsigned>(__builtin_ctzll(~validLetters)) / 2;
    __m128i va = values(d.a);
    __m128i vb = values(d.b);
    if (k < 16) {
      // The lanes from the first invalid pair on are cleared.
      const Keep kept = keep(k);
      va = _mm_and_si128(va, kept.a);
      vb = _mm_and_si128(vb, kept.b);
    }
    weighted = store(va, vb, output);
    return k;
  }
  static uint32_t decodeKept(const uint8_t* input, uint8_t* output, const Keep& keep,
                             uint32_t& weighted) {
    const Distances d = distances32(input);
    weighted =
        store(_mm_and_si128(values(d.a), keep.a), _mm_and_si128(values(d.b), keep.b), output);
    return valid(d);
  }
  template <size_t N>
  static uint32_t decodeShort(const uint8_t* input, uint8_t* output, uint32_t& weighted) {
    const __m128i* weights = reinterpret_cast<const __m128i*>(ShortWeights<N>::lanes.data());
    const __m128i a = distances(input);
    uint32_t validLetters = valid(a);
    const __m128i va = values(a);
    __m128i sums = _mm_madd_epi16(va, _mm_load_si128(weights));
    if constexpr (N > 8) {
      const __m128i b = distances(input + 16);
      validLetters |= valid(b) << 16;
      const __m128i vb = values(b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm_packus_epi16(va, vb));
      sums = _mm_add_epi32(sums, _mm_madd_epi16(vb, _mm_load_si128(weights + 1)));
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(output), _mm_packus_epi16(va, va));
    }
    weighted = total(sums);
    return validLetters;
  }
  template <size_t groups>
  static uint32_t wholeBlock(const uint8_t* input, uint8_t* output, const int16_t* weights,
                             uint32_t pastBlock, uint32_t& validAll) {
    __m128i sum = _mm_setzero_si128();
    uint32_t all = ~uint32_t{0};
    for (size_t g = 0; g < groups; ++g) {
      const Distances d = distances32(input + 32 * g);
      all &= valid(d) | (g + 1 == groups ? pastBlock : 0);
      const __m128i va = values(d.a);
      const __m128i vb = values(d.b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 16 * g), _mm_packus_epi16(va, vb));
      const __m128i* w = reinterpret_cast<const __m128i*>(weights + 16 * g);
      sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_madd_epi16(va, _mm_load_si128(w)),
                                             _mm_madd_epi16(vb, _mm_load_si128(w + 1))));
    }
    validAll = all;
    return total(sum);
  }

  static void marks(const uint8_t* p, uint64_t& opens, uint64_t& ends) {
    const __m128i open = _mm_set1_epi8(static_cast<char>(qvn::kBlockOpen));
    const __m128i eof = _mm_set1_epi8(static_cast<char>(qvn::kEndOfFileMark));
    const __m128i zero = _mm_setzero_si128();
    opens = 0;
    ends = 0;
    __m128i endBytes[4];
    __m128i anyEnd = zero;
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(p + size_t{16} * static_cast<size_t>(i)));
      opens |=
          static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, open))))
          << (16 * i);
      endBytes[i] = _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, eof));
      anyEnd = _mm_or_si128(anyEnd, endBytes[i]);
    }
    // The bytes that end a search are rare: their mask is made only when
    // there are some.
    if (_mm_movemask_epi8(anyEnd) != 0) {
      for (int i = 0; i < 4; ++i) {
        ends |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(endBytes[i])))
                << (16 * i);
      }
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
  static uint32_t lowestBit(uint64_t m) {
    return static_cast<uint32_t>(__builtin_ctzll(m | uint64_t{1} << 63));
  }
  // Short blocks are taken many at a time up to seven pairs (block_runs.h).
  static constexpr size_t kManyShortUpTo = 7;
  // Without the POPCNT instruction, which not every x86-64 processor has.
  static unsigned countBits(uint64_t m) {
    m = m - ((m >> 1) & 0x5555555555555555u);
    m = (m & 0x3333333333333333u) + ((m >> 2) & 0x3333333333333333u);
    m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((m * 0x0101010101010101u) >> 56);
  }
};

}  // namespace
}  // namespace qvn::kernel

#include "core/kernel/block_runs.h"

namespace qvn::kernel {
const DecodeKernel kSse2{"Sse2", vectorScan<Sse2Ops>, vectorPairs<Sse2Ops>};
}  // namespace qvn::kernel

#undef QVN_KERNEL_TARGET_REGION
#if defined(__EMSCRIPTEN__)
#elif defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
