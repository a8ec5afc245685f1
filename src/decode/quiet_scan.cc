#include "decode/quiet_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "decode/format.h"

// This file carries the whole extraction of a large file, so it is written
// for speed where plain code would do elsewhere:
// - Sixteen pairs are decoded at once. The same step finds the first invalid
//   pair among them, so it also finds where a block ends.
// - The checksum rule c' = 2c + (256 - v) is linear: k steps are
//   c' = 2^k c + sum of 2^(k-1-i) (256 - v_i), one multiply-add of the k
//   bytes, and c is reduced mod 10000 about once per block, not per byte.
// - The loop is compiled once for plain code, which any processor runs,
//   once for SSE2 vectors, which every x86-64 processor has, and once for
//   AVX2, where the processor has it; the tests run each.
// - The vector form takes runs of blocks like the one before whole: same
//   number of pairs, same gap before the next "[". Where each block ends is
//   then known before its letters are looked at, so the processor can work
//   on several blocks at once instead of waiting, block by block, for the
//   compare that finds the "]"; the letters, the field and the gap are only
//   checked. The checksum is reduced only partly on the way (a multiply-add
//   instead of a division), and text between blocks is skipped sixteen
//   bytes at a time.
// - Short blocks (up to fifteen pairs) are taken many at a time: the "["
//   of a kilobyte of input are listed first, with vector compares, so that
//   where each block ends is known without waiting for the one before, and
//   each field is compared as text with the one the encoder writes for the
//   running checksum (a table of the thousand), not parsed. Anything else
//   goes to the code before, which parses it.
// - Long blocks (sixteen to 256 pairs) are decoded whole, in code compiled
//   for their number of groups: each pair's weight in the block's checksum
//   step is one lane of a table made for the layout, so that the block
//   needs one sum of its lanes and one checksum step, and one check of the
//   letters of all its groups.

namespace {

struct NibbleTables {
  std::array<int8_t, 256> high{};
  std::array<int8_t, 256> low{};
  constexpr NibbleTables() {
    for (int b = 0; b < 256; ++b) {
      int h = qvn::highNibble(static_cast<uint8_t>(b));
      int l = qvn::lowNibble(static_cast<uint8_t>(b));
      high[b] = static_cast<int8_t>(qvn::isNibble(h) ? h : -1);
      low[b] = static_cast<int8_t>(qvn::isNibble(l) ? l : -1);
    }
  }
};
constexpr NibbleTables kNibbles;

// Each way of decoding sixteen pairs: decode(input, output, weighted)
// returns k, how many of the sixteen pairs from the first are valid (0 to
// 16); writes sixteen bytes to `output`, of which the first k are theirs; and
// sets `weighted` to the sum of 2^(15-i) * v_i over those k bytes, which is
// 2^(16-k) times the sum of 2^(k-1-i) * v_i that the checksum needs.

// For a group of N pairs (below sixteen) taken at once: the weight
// 2^(N-1-i) of pair i in its 16-bit lane, 0 past the group, so that one
// multiply-add of the lanes gives the sum of 2^(N-1-i) * v_i that the
// checksum needs, whatever the lanes past the group hold.
template <size_t N>
struct ShortWeights {
  alignas(32) static constexpr std::array<int16_t, 16> lanes = [] {
    std::array<int16_t, 16> w{};
    for (size_t i = 0; i < N; ++i) w[i] = static_cast<int16_t>(1 << (N - 1 - i));
    return w;
  }();
};

struct PlainSixteen {
  static unsigned decode(const uint8_t* input, uint8_t* output, uint32_t& weighted) {
    uint32_t sum = 0;
    unsigned k = 0;
    for (; k < 16; ++k) {
      const int h = kNibbles.high[input[2 * k]];
      const int l = kNibbles.low[input[2 * k + 1]];
      if ((h | l) < 0) break;
      output[k] = static_cast<uint8_t>(h << 4 | l);
      sum = 2 * sum + output[k];
    }
    weighted = sum << (16 - k);
    return k;
  }
};

#if defined(__x86_64__)
struct Sse2Sixteen {
  static unsigned decode(const uint8_t* input, uint8_t* output, uint32_t& weighted) {
    const __m128i base = _mm_set1_epi16(static_cast<short>(qvn::kLowBase << 8 | qvn::kHighBase));
    const __m128i a = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input)), base);
    const __m128i b = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 16)), base);
    // A letter is valid when its distance from its base letter is 0 to 15;
    // the first invalid letter gives the first invalid pair.
    const __m128i high4 = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i zero = _mm_setzero_si128();
    const uint32_t validA = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, high4), zero)));
    const uint32_t validB = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(b, high4), zero)));
    const uint64_t validLetters = validA | static_cast<uint64_t>(validB) << 16;
    const unsigned valid = static_cast<unsigned>(__builtin_ctzll(~validLetters)) / 2;
    // Each 16-bit lane holds H in its low byte and L in its high byte.
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    __m128i va = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, lowByte), 4), _mm_srli_epi16(a, 8));
    __m128i vb = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, lowByte), 4), _mm_srli_epi16(b, 8));
    if (valid < 16) {
      // The lanes from the first invalid pair on are cleared.
      const __m128i count = _mm_set1_epi16(static_cast<short>(valid));
      va = _mm_and_si128(va, _mm_cmpgt_epi16(count, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
      vb = _mm_and_si128(vb, _mm_cmpgt_epi16(count, _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm_packus_epi16(va, vb));
    // Weights 2^7 ... 2^0 within each half; the first half counts 2^8 more.
    const __m128i weights = _mm_setr_epi16(128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i sums = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(va, weights), 8),
                                       _mm_madd_epi16(vb, weights));
    const __m128i pairSums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i total = _mm_add_epi32(pairSums, _mm_shuffle_epi32(pairSums, _MM_SHUFFLE(2, 3, 0, 1)));
    weighted = static_cast<uint32_t>(_mm_cvtsi128_si32(total));
    return valid;
  }

  // The same for a group whose pairs are known to end where `keep` says:
  // the lanes of pairs that `keep` leaves out are cleared, whatever they
  // hold. Returns the mask of valid letters (bit 2i the high letter of pair
  // i, bit 2i+1 its low letter), for the caller to check.
  struct Keep {
    __m128i a, b;
  };
  static Keep keep(size_t pairs) {
    const __m128i count = _mm_set1_epi16(static_cast<short>(pairs));
    return {_mm_cmpgt_epi16(count, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)),
            _mm_cmpgt_epi16(count, _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15))};
  }
  static uint32_t decodeKept(const uint8_t* input, uint8_t* output, const Keep& keep,
                             uint32_t& weighted) {
    const __m128i base = _mm_set1_epi16(static_cast<short>(qvn::kLowBase << 8 | qvn::kHighBase));
    const __m128i a = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input)), base);
    const __m128i b = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 16)), base);
    const __m128i high4 = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i zero = _mm_setzero_si128();
    const uint32_t validA = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, high4), zero)));
    const uint32_t validB = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(b, high4), zero)));
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const __m128i va = _mm_and_si128(
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, lowByte), 4), _mm_srli_epi16(a, 8)), keep.a);
    const __m128i vb = _mm_and_si128(
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, lowByte), 4), _mm_srli_epi16(b, 8)), keep.b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm_packus_epi16(va, vb));
    const __m128i weights = _mm_setr_epi16(128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i sums = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(va, weights), 8),
                                       _mm_madd_epi16(vb, weights));
    const __m128i pairSums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i total = _mm_add_epi32(pairSums, _mm_shuffle_epi32(pairSums, _MM_SHUFFLE(2, 3, 0, 1)));
    weighted = static_cast<uint32_t>(_mm_cvtsi128_si32(total));
    return validA | validB << 16;
  }

  // A group of N pairs (1 to 15): writes their N bytes and up to 16 - N
  // more to `output`, sets `weighted` to the sum of 2^(N-1-i) * v_i over
  // them, and returns the mask of valid letters, as decodeKept does.
  template <size_t N>
  static uint32_t decodeShort(const uint8_t* input, uint8_t* output, uint32_t& weighted) {
    const __m128i base = _mm_set1_epi16(static_cast<short>(qvn::kLowBase << 8 | qvn::kHighBase));
    const __m128i high4 = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    const __m128i* weights = reinterpret_cast<const __m128i*>(ShortWeights<N>::lanes.data());
    const __m128i a = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input)), base);
    uint32_t valid = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, high4), zero)));
    const __m128i va = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, lowByte), 4), _mm_srli_epi16(a, 8));
    __m128i sums = _mm_madd_epi16(va, _mm_load_si128(weights));
    if constexpr (N > 8) {
      const __m128i b = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 16)), base);
      valid |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(b, high4), zero))) << 16;
      const __m128i vb = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, lowByte), 4), _mm_srli_epi16(b, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm_packus_epi16(va, vb));
      sums = _mm_add_epi32(sums, _mm_madd_epi16(vb, _mm_load_si128(weights + 1)));
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(output), _mm_packus_epi16(va, va));
    }
    const __m128i pairSums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i total = _mm_add_epi32(pairSums, _mm_shuffle_epi32(pairSums, _MM_SHUFFLE(2, 3, 0, 1)));
    weighted = static_cast<uint32_t>(_mm_cvtsi128_si32(total));
    return valid;
  }

  // For a block taken whole: decodes its `groups` groups of sixteen pairs
  // from `input` to `output` and returns the sum of the products of their
  // lanes with the weights at `weights`, sixteen a group. `valid` is set
  // to the masks of valid letters of all groups (as decodeKept gives
  // them) taken together, with the letters `pastBlock` of the last group
  // counted as valid.
  template <size_t groups>
  static uint32_t wholeBlock(const uint8_t* input, uint8_t* output, const int16_t* weights,
                             uint32_t pastBlock, uint32_t& valid) {
    const __m128i base = _mm_set1_epi16(static_cast<short>(qvn::kLowBase << 8 | qvn::kHighBase));
    const __m128i high4 = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i zero = _mm_setzero_si128();
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    __m128i sum = zero;
    uint32_t all = ~uint32_t{0};
    for (size_t g = 0; g < groups; ++g) {
      const uint8_t* in = input + 32 * g;
      const __m128i a = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), base);
      const __m128i b = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)), base);
      const uint32_t validA = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, high4), zero)));
      const uint32_t validB = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(b, high4), zero)));
      all &= (validA | validB << 16) | (g + 1 == groups ? pastBlock : 0);
      const __m128i va = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, lowByte), 4), _mm_srli_epi16(a, 8));
      const __m128i vb = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, lowByte), 4), _mm_srli_epi16(b, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 16 * g), _mm_packus_epi16(va, vb));
      const __m128i* w = reinterpret_cast<const __m128i*>(weights + 16 * g);
      sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_madd_epi16(va, _mm_load_si128(w)),
                                             _mm_madd_epi16(vb, _mm_load_si128(w + 1))));
    }
    valid = all;
    const __m128i pairSums = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    return static_cast<uint32_t>(
        _mm_cvtsi128_si32(_mm_add_epi32(pairSums, _mm_shuffle_epi32(pairSums, _MM_SHUFFLE(2, 3, 0, 1)))));
  }

  // Where in the 64 bytes at `p` a "[" stands (bit i for byte i), and
  // where a byte that ends a search for it (26 or 0).
  static void marks(const uint8_t* p, uint64_t& opens, uint64_t& ends) {
    const __m128i open = _mm_set1_epi8(static_cast<char>(qvn::kBlockOpen));
    const __m128i eof = _mm_set1_epi8(static_cast<char>(qvn::kEndOfFileMark));
    const __m128i zero = _mm_setzero_si128();
    opens = 0;
    ends = 0;
    __m128i endBytes[4];
    __m128i anyEnd = zero;
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      opens |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, open))))
               << (16 * i);
      endBytes[i] = _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, eof));
      anyEnd = _mm_or_si128(anyEnd, endBytes[i]);
    }
    // The bytes that end a search are rare: their mask is made only when
    // there are some.
    if (_mm_movemask_epi8(anyEnd) != 0) {
      for (int i = 0; i < 4; ++i) {
        ends |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(endBytes[i]))) << (16 * i);
      }
    }
  }
  // The number of the lowest bit set in `m`, any number from 0 to 63 if
  // none is.
  static uint32_t lowestBit(uint64_t m) {
    return static_cast<uint32_t>(__builtin_ctzll(m | uint64_t{1} << 63));
  }
  // The list of shortBlocks, out of line (blockStartsWith).
  [[gnu::noinline, gnu::flatten]] static size_t blockStarts(const uint8_t* p, size_t windows,
                                                            uint32_t* starts, bool& searchEnds);
  // The number of bits set, without the POPCNT instruction, which not
  // every x86-64 processor has.
  static unsigned countBits(uint64_t m) {
    m = m - ((m >> 1) & 0x5555555555555555u);
    m = (m & 0x3333333333333333u) + ((m >> 2) & 0x3333333333333333u);
    m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((m * 0x0101010101010101u) >> 56);
  }
};

// The same with AVX2 vectors: the sixteen pairs in one load, on processors
// that have it (availableKernels asks), and with BMI1's bit instructions,
// which every processor with AVX2 has.
#define QVN_AVX2 [[gnu::target("avx2,bmi")]]
struct Avx2Sixteen {
  // H and L in the 16-bit lanes, and which letters are valid.
  QVN_AVX2 static __m256i nibbles(const uint8_t* input, uint32_t& validLetters) {
    const __m256i base = _mm256_set1_epi16(static_cast<short>(qvn::kLowBase << 8 | qvn::kHighBase));
    const __m256i a = _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(input)), base);
    const __m256i high4 = _mm256_set1_epi8(static_cast<char>(0xF0));
    validLetters = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(a, high4), _mm256_setzero_si256())));
    // 16 H + L in one multiply-add of each pair of bytes.
    return _mm256_maddubs_epi16(a, _mm256_set1_epi16(0x0110));
  }
  // Stores the sixteen bytes and gives their weighted sum.
  QVN_AVX2 static uint32_t store(__m256i v, uint8_t* output) {
    // Packing works within each half: the bytes of lanes 0-7 and 8-15 land in
    // the low eight bytes of each half, which the permute brings together.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm256_castsi256_si128(packed));
    // Weights 2^7 ... 2^0 within each half; the first half counts 2^8 more.
    const __m256i weights = _mm256_setr_epi16(128, 64, 32, 16, 8, 4, 2, 1, 128, 64, 32, 16, 8, 4, 2, 1);
    const __m256i sums = _mm256_madd_epi16(v, weights);
    const __m128i halves = _mm_add_epi32(_mm_slli_epi32(_mm256_castsi256_si128(sums), 8),
                                         _mm256_extracti128_si256(sums, 1));
    const __m128i pairSums = _mm_add_epi32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i total = _mm_add_epi32(pairSums, _mm_shuffle_epi32(pairSums, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(total));
  }
  QVN_AVX2 static unsigned decode(const uint8_t* input, uint8_t* output, uint32_t& weighted) {
    uint32_t validLetters;
    __m256i v = nibbles(input, validLetters);
    const unsigned valid = static_cast<unsigned>(__builtin_ctzll(~uint64_t{validLetters})) / 2;
    if (valid < 16) {
      const __m256i count = _mm256_set1_epi16(static_cast<short>(valid));
      v = _mm256_and_si256(v, _mm256_cmpgt_epi16(count, _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                                           10, 11, 12, 13, 14, 15)));
    }
    weighted = store(v, output);
    return valid;
  }
  // Kept as plain numbers: code without AVX2 holds them too.
  struct Keep {
    alignas(32) int16_t lanes[16];
  };
  static Keep keep(size_t pairs) {
    Keep keep{};
    for (size_t i = 0; i < 16; ++i) keep.lanes[i] = static_cast<int16_t>(i < pairs ? -1 : 0);
    return keep;
  }
  QVN_AVX2 static uint32_t decodeKept(const uint8_t* input, uint8_t* output, const Keep& keep,
                                      uint32_t& weighted) {
    uint32_t validLetters;
    const __m256i v = _mm256_and_si256(nibbles(input, validLetters),
                                       _mm256_load_si256(reinterpret_cast<const __m256i*>(keep.lanes)));
    weighted = store(v, output);
    return validLetters;
  }
  template <size_t N>
  QVN_AVX2 static uint32_t decodeShort(const uint8_t* input, uint8_t* output, uint32_t& weighted) {
    __m128i sums;
    uint32_t validLetters;
    if constexpr (N > 8) {
      const __m256i v = nibbles(input, validLetters);
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), _MM_SHUFFLE(3, 1, 2, 0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm256_castsi256_si128(packed));
      const __m256i wide = _mm256_madd_epi16(
          v, _mm256_load_si256(reinterpret_cast<const __m256i*>(ShortWeights<N>::lanes.data())));
      sums = _mm_add_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    } else {
      // Eight pairs fill half a vector.
      const __m128i base = _mm_set1_epi16(static_cast<short>(qvn::kLowBase << 8 | qvn::kHighBase));
      const __m128i a = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input)), base);
      validLetters = static_cast<uint32_t>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_and_si128(a, _mm_set1_epi8(static_cast<char>(0xF0))), _mm_setzero_si128())));
      const __m128i v = _mm_maddubs_epi16(a, _mm_set1_epi16(0x0110));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(output), _mm_packus_epi16(v, v));
      sums = _mm_madd_epi16(v, _mm_load_si128(reinterpret_cast<const __m128i*>(ShortWeights<N>::lanes.data())));
    }
    const __m128i pairSums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i total = _mm_add_epi32(pairSums, _mm_shuffle_epi32(pairSums, _MM_SHUFFLE(2, 3, 0, 1)));
    weighted = static_cast<uint32_t>(_mm_cvtsi128_si32(total));
    return validLetters;
  }
  template <size_t groups>
  QVN_AVX2 static uint32_t wholeBlock(const uint8_t* input, uint8_t* output, const int16_t* weights,
                                      uint32_t pastBlock, uint32_t& valid) {
    __m256i sum = _mm256_setzero_si256();
    uint32_t all = ~uint32_t{0};
    for (size_t g = 0; g < groups; ++g) {
      uint32_t validLetters;
      const __m256i v = nibbles(input + 32 * g, validLetters);
      all &= validLetters | (g + 1 == groups ? pastBlock : 0);
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), _MM_SHUFFLE(3, 1, 2, 0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 16 * g), _mm256_castsi256_si128(packed));
      sum = _mm256_add_epi32(
          sum, _mm256_madd_epi16(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(weights + 16 * g))));
    }
    valid = all;
    const __m128i halves = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    const __m128i pairSums = _mm_add_epi32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(1, 0, 3, 2)));
    return static_cast<uint32_t>(
        _mm_cvtsi128_si32(_mm_add_epi32(pairSums, _mm_shuffle_epi32(pairSums, _MM_SHUFFLE(2, 3, 0, 1)))));
  }
  QVN_AVX2 static void marks(const uint8_t* p, uint64_t& opens, uint64_t& ends) {
    const __m256i open = _mm256_set1_epi8(static_cast<char>(qvn::kBlockOpen));
    const __m256i eof = _mm256_set1_epi8(static_cast<char>(qvn::kEndOfFileMark));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    opens = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, open))) |
            static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, open))))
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
  QVN_AVX2 [[gnu::noinline, gnu::flatten]] static size_t blockStarts(const uint8_t* p,
                                                                     size_t windows,
                                                                     uint32_t* starts,
                                                                     bool& searchEnds);
  QVN_AVX2 static uint32_t lowestBit(uint64_t m) { return static_cast<uint32_t>(_tzcnt_u64(m)); }
  QVN_AVX2 static unsigned countBits(uint64_t m) { return static_cast<unsigned>(__builtin_popcountll(m)); }
};
#endif

template <class Sixteen>
inline size_t decodePairsWith(const uint8_t* input, size_t pairs, uint8_t* output, int& checksum) {
  uint64_t c = static_cast<uint64_t>(checksum);
  size_t i = 0;
  // Sixteen steps multiply by 2^16, which is 5536 modulo 10000; c is left
  // unreduced while it stays below 2^40 (two groups, one block of 36 pairs),
  // so that most blocks need one reduction, at their end.
  constexpr uint64_t kReduceFrom = uint64_t{1} << 40;
  constexpr uint64_t kSixteenSteps = (uint64_t{1} << 16) % qvn::kChecksumModulus;
  constexpr uint64_t kSixteenOffsets = 256 * ((1 << 16) - 1);  // sum of 2^(15-i) * 256
  while (i + 16 <= pairs) {
    uint32_t weighted;
    const unsigned k = Sixteen::decode(input + 2 * i, output + i, weighted);
    if (k < 16) {
      // Below 2^55 + 2^24: no overflow.
      weighted >>= 16 - k;
      c = ((c << k) + 256 * ((uint64_t{1} << k) - 1) - weighted) % qvn::kChecksumModulus;
      checksum = static_cast<int>(c);
      return i + k;
    }
    // Below 2^53 + 2^24.
    c = c * kSixteenSteps + kSixteenOffsets - weighted;
    if (c >= kReduceFrom) c %= qvn::kChecksumModulus;
    // A step that does not wait for the letters, so that the next sixteen
    // can be loaded before these are checked.
    i += 16;
  }
  c %= qvn::kChecksumModulus;
  // One pair at a time the value is reduced only every sixteen steps, which
  // keeps it below 2^16 * 10256.
  for (int steps = 0; i < pairs; ++i) {
    const int h = kNibbles.high[input[2 * i]];
    const int l = kNibbles.low[input[2 * i + 1]];
    if ((h | l) < 0) break;
    const unsigned v = static_cast<unsigned>(h << 4 | l);
    output[i] = static_cast<uint8_t>(v);
    c = 2 * c + 256 - v;
    if (++steps == 16) {
      c %= qvn::kChecksumModulus;
      steps = 0;
    }
  }
  checksum = static_cast<int>(c % qvn::kChecksumModulus);
  return i;
}

// How the search for the next "[" after a block takes each byte.
enum class SearchByte : uint8_t { Skipped, BlockOpen, EndOfFile };
constexpr std::array<SearchByte, 256> kSearchBytes = [] {
  std::array<SearchByte, 256> table{};
  for (int b = 0; b < 256; ++b) {
    if (b == qvn::kBlockOpen) table[b] = SearchByte::BlockOpen;
    if (qvn::isEndOfFileByte(static_cast<uint8_t>(b))) table[b] = SearchByte::EndOfFile;
  }
  return table;
}();

// An ordinary block end at the start of `input`, as the exact passes would
// take it. Returns how many bytes it covers, or 0 for anything else.
inline size_t blockEnd(std::span<const uint8_t> input, int checksum) {
  constexpr size_t kMaxDigits = 9;
  if (input.empty() || input[0] != qvn::kBlockClose) return 0;
  const size_t digitsEnd = std::min(input.size(), kMaxDigits + 1);
  size_t i = 1;
  unsigned value = 0;
  for (; i < digitsEnd; ++i) {
    const unsigned digit = input[i] - unsigned{'0'};
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  if (i == 1 || i == input.size() || input[i] != qvn::kFieldEnd) return 0;
  if (value != static_cast<unsigned>(checksum % qvn::kChecksumFieldModulus)) return 0;
  for (++i; i < input.size(); ++i) {
    switch (kSearchBytes[input[i]]) {
      case SearchByte::Skipped:
        break;
      case SearchByte::BlockOpen:
        return i + 1;
      case SearchByte::EndOfFile:
        return 0;
    }
  }
  return 0;
}

template <class Sixteen>
inline QuietScan quietScanWith(std::span<const uint8_t> input, size_t room, uint8_t* output,
                               int& checksum) {
  QuietScan scan;
  for (;;) {
    const size_t pairs = std::min(room - scan.decoded, (input.size() - scan.used) / 2);
    const size_t decoded =
        decodePairsWith<Sixteen>(input.data() + scan.used, pairs, output + scan.decoded, checksum);
    scan.used += 2 * decoded;
    scan.decoded += decoded;
    if (decoded == pairs && pairs > 0) {
      scan.stop = scan.decoded == room ? ScanStop::RoomFull : ScanStop::InputUsed;
      return scan;
    }
    if (scan.used == input.size() && scan.used > 0) {
      scan.stop = ScanStop::InputUsed;  // used up just after a block end
      return scan;
    }
    const size_t end = blockEnd(input.subspan(scan.used), checksum);
    if (end == 0) {
      scan.stop = ScanStop::ExactPass;
      return scan;
    }
    scan.used += end;
  }
}

#if defined(__x86_64__)
// The vector forms keep the running checksum as a value congruent to it
// modulo 10000 and below 2^40, reduced only partly: 2^32 is 7296 modulo
// 10000, so a value is folded by adding its high bits times 7296 to its low
// 32 bits, a multiply-add instead of a division. Since 1000 divides 10000,
// the value modulo 1000 is the checksum field's whatever the value.
constexpr uint64_t kFold = (uint64_t{1} << 32) % qvn::kChecksumModulus;
inline uint64_t fold(uint64_t c) { return (c & 0xFFFFFFFFu) + (c >> 32) * kFold; }
// The same at 2^31, which is 3648 modulo 10000: a value below 2^50 comes
// out below 2^32, where the remainder mod 1000 is a 32-bit multiply.
constexpr uint64_t kFoldShort = (uint64_t{1} << 31) % qvn::kChecksumModulus;
inline uint32_t foldShort(uint64_t c) {
  return static_cast<uint32_t>((c & 0x7FFFFFFFu) + (c >> 31) * kFoldShort);
}

// Pairs as decodePairsWith takes them, with the checksum kept as above.
template <class Sixteen>
inline size_t decodeGroupsWith(const uint8_t* input, size_t pairs, uint8_t* output, uint64_t& c) {
  constexpr uint64_t kSixteenSteps = (uint64_t{1} << 16) % qvn::kChecksumModulus;
  constexpr uint64_t kSixteenOffsets = 256 * ((1 << 16) - 1);  // sum of 2^(15-i) * 256
  size_t i = 0;
  while (i + 16 <= pairs) {
    uint32_t weighted;
    const unsigned k = Sixteen::decode(input + 2 * i, output + i, weighted);
    if (k < 16) {
      weighted >>= 16 - k;
      // Below 2^56 + 2^24 before the fold, below 2^38 after it.
      c = fold((c << k) + 256 * ((uint64_t{1} << k) - 1) - weighted);
      return i + k;
    }
    // Below 2^53 + 2^24; folded from 2^40 on, to below 2^35.
    c = c * kSixteenSteps + kSixteenOffsets - weighted;
    if (c >> 40) c = fold(c);
    i += 16;
  }
  // One pair at a time, folded every sixteen steps: below 2^40 + 2^25.
  for (int steps = 0; i < pairs; ++i) {
    const int h = kNibbles.high[input[2 * i]];
    const int l = kNibbles.low[input[2 * i + 1]];
    if ((h | l) < 0) break;
    const unsigned v = static_cast<unsigned>(h << 4 | l);
    output[i] = static_cast<uint8_t>(v);
    c = 2 * c + 256 - v;
    if (++steps == 16) {
      c = fold(c);
      steps = 0;
    }
  }
  c = fold(c);
  return i;
}

// Bit i set where byte i of the sixteen at `p` ends a search for "[": "[",
// 26 or 0.
inline uint32_t searchEnds16(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i ends = _mm_or_si128(
      _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(qvn::kBlockOpen))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(qvn::kEndOfFileMark)))));
  return static_cast<uint32_t>(_mm_movemask_epi8(ends));
}

// The search for the next "[" from `p`, sixteen bytes at a time: returns
// where the "[" is, or null if a 26 or 0 comes first or `end` does.
inline const uint8_t* findBlockOpen(const uint8_t* p, const uint8_t* end) {
  for (; end - p >= 16; p += 16) {
    if (const uint32_t ends = searchEnds16(p)) {
      p += __builtin_ctz(ends);
      return *p == qvn::kBlockOpen ? p : nullptr;
    }
  }
  for (; p < end; ++p) {
    if (*p == qvn::kBlockOpen) return p;
    if (qvn::isEndOfFileByte(*p)) return nullptr;
  }
  return nullptr;
}

// Whether the `gap` bytes at `p`, all before `end`, hold nothing that ends
// a search for "[", and the byte after them is "[".
inline bool gapBeforeBlock(const uint8_t* p, const uint8_t* end, size_t gap) {
  if (static_cast<size_t>(end - p) < gap + 16) return false;
  size_t i = 0;
  for (; i + 16 <= gap; i += 16) {
    if (searchEnds16(p + i) != 0) return false;
  }
  const size_t rest = gap - i;
  const uint32_t ends = searchEnds16(p + i) & ((2u << rest) - 1);
  return ends == 1u << rest && p[gap] == qvn::kBlockOpen;
}

// The layout of the blocks met so far: how many pairs each holds, and how
// many bytes stand between the "^" of its checksum field and the next "[".
// Files are written with one layout throughout, so the next block is taken
// as one more like it, and only what it really holds decides.
struct BlockLayout {
  size_t pairs = 0;
  size_t gap = 0;
  // For a gap of up to seven bytes: the gap and the "[" after it, as eight
  // bytes read at once, and the mask of those that count.
  uint64_t gapBytes = 0;
  uint64_t gapMask = 0;
  bool known = false;
};

// What stands after the pairs of a block like the ones before: the gap
// of `BlockLayout`, copied where the stores to the output cannot reach it.
struct LikeEnd {
  size_t gap;
  uint64_t gapBytes;
  uint64_t gapMask;
};

// The checksum field as the encoder writes it, for each value r of the
// running checksum mod 1000: "]", the digits of r without leading zeros,
// "^", as the eight bytes read at the "]" hold them, and the mask of the
// bytes that count. A block end that reads so needs no digit parse; any
// other is left to the code that parses it.
struct FieldTexts {
  std::array<uint64_t, qvn::kChecksumFieldModulus> text{};
  std::array<uint64_t, qvn::kChecksumFieldModulus> mask{};
  constexpr FieldTexts() {
    for (int r = 0; r < qvn::kChecksumFieldModulus; ++r) {
      uint8_t bytes[5] = {qvn::kBlockClose};
      int length = 1;
      for (int power = r >= 100 ? 100 : r >= 10 ? 10 : 1; power > 0; power /= 10) {
        bytes[length++] = static_cast<uint8_t>('0' + r / power % 10);
      }
      bytes[length++] = qvn::kFieldEnd;
      for (int i = 0; i < length; ++i) {
        text[r] |= uint64_t{bytes[i]} << (8 * i);
        mask[r] |= uint64_t{0xFF} << (8 * i);
      }
    }
  }
  // The bits of `word`, the eight bytes from a "]" on, that differ from
  // the field of the running checksum `c` (below 2^50): none if it reads
  // so.
  uint64_t differences(uint64_t word, uint64_t c) const {
    const uint32_t r = foldShort(c) % qvn::kChecksumFieldModulus;
    return (word ^ text[r]) & mask[r];
  }
};
constexpr FieldTexts kFieldTexts;

// Whether the block end at `q` starts with the field that the running
// checksum `c` gives, in the encoder's form; the eight bytes at `q` must be
// in the input.
inline bool fieldAsWritten(const uint8_t* q, uint64_t c) {
  uint64_t word;
  std::memcpy(&word, q, sizeof word);
  return kFieldTexts.differences(word, c) == 0;
}

// The block end after a block like the ones before, at its "]", with the
// input ending at `end`: returns how many bytes it covers, through the next
// "[", if it is ordinary and its field matches `c`, or 0.
inline size_t likeBlockEnd(const uint8_t* q, const uint8_t* end, uint64_t c, const LikeEnd& like) {
  if (*q != qvn::kBlockClose) return 0;
  // Fields of three digits come first: they are nine in ten.
  const unsigned d0 = q[1] - unsigned{'0'};
  const unsigned d1 = q[2] - unsigned{'0'};
  const unsigned d2 = q[3] - unsigned{'0'};
  if (d0 > 9) return 0;
  unsigned d;
  unsigned value;
  if (d1 > 9) {
    d = 1;
    value = d0;
  } else if (d2 > 9) {
    d = 2;
    value = d0 * 10 + d1;
  } else {
    d = 3;
    value = d0 * 100 + d1 * 10 + d2;
    for (unsigned digit; d < 9 && (digit = q[1 + d] - unsigned{'0'}) <= 9; ++d) {
      value = value * 10 + digit;
    }
  }
  if (q[1 + d] != qvn::kFieldEnd) return 0;
  // The gap is most often the one before; any other is searched.
  const uint8_t* after = q + 2 + d;
  size_t gap = like.gap;
  uint64_t word;
  std::memcpy(&word, after, sizeof word);
  if (like.gapMask != 0 ? (word & like.gapMask) != like.gapBytes
                        : !gapBeforeBlock(after, end, like.gap)) {
    const uint8_t* open = findBlockOpen(after, end);
    if (open == nullptr) return 0;
    gap = static_cast<size_t>(open - after);
  }
  if (value != c % qvn::kChecksumFieldModulus) return 0;
  return d + gap + 3;
}

// The pairs of a block like the ones before, in three ways: `decode`
// decodes the n pairs at `b` into `out`, keeps the checksum `c` up to date,
// and says whether they are all valid. It may write up to `room` bytes,
// which is more than n: a block that fills the room to the last byte is the
// passes' below, which stop before its end.

// A few pairs (up to four), one at a time.
template <size_t N>
struct FewPairs {
  static constexpr size_t room = N + 1;
  bool decode(const uint8_t* b, uint8_t* out, uint64_t& c) const {
    int bad = 0;
    for (size_t i = 0; i < N; ++i) {
      const int h = kNibbles.high[b[2 * i]];
      const int l = kNibbles.low[b[2 * i + 1]];
      bad |= h | l;
      const unsigned v = static_cast<unsigned>(h << 4 | l) & 0xFF;
      out[i] = static_cast<uint8_t>(v);
      c = 2 * c + 256 - v;
    }
    c = fold(c);
    return bad >= 0;
  }
  // For shortBlocks: the pairs and the field after them, with c left
  // unfolded. From below 2^32, seventeen pairs keep it below 2^50, which
  // foldShort brings back below 2^32.
  static constexpr size_t blocksPerFold = N == 0 ? 16 : 17 / N;
  uint64_t take(const uint8_t* b, uint8_t* out, uint64_t c, bool& like) const {
    if constexpr (N == 1) {
      // The pair and its field in one word: the letters' distances from
      // their base letters in the low two bytes, valid when 0 to 15 (a
      // borrow between them comes only from an invalid high letter).
      uint64_t word;
      std::memcpy(&word, b, sizeof word);
      const uint64_t nibbles = word - (uint64_t{qvn::kLowBase} << 8 | qvn::kHighBase);
      const unsigned v = static_cast<unsigned>((nibbles << 4 | nibbles >> 8) & 0xFF);
      out[0] = static_cast<uint8_t>(v);
      c = 2 * c + (256 - v);
      like = ((nibbles & 0xF0F0) | kFieldTexts.differences(word >> 16, c)) == 0;
    } else {
      int bad = 0;
      for (size_t i = 0; i < N; ++i) {
        const int h = kNibbles.high[b[2 * i]];
        const int l = kNibbles.low[b[2 * i + 1]];
        bad |= h | l;
        const unsigned v = static_cast<unsigned>(h << 4 | l) & 0xFF;
        out[i] = static_cast<uint8_t>(v);
        c = 2 * c + (256 - v);
      }
      like = bad >= 0 && fieldAsWritten(b + 2 * N, c);
    }
    return c;
  }
};

// Fewer than sixteen (N), at once.
template <class Sixteen, size_t N>
struct OneGroup {
  static constexpr size_t room = 16;
  static constexpr uint32_t letters = (uint32_t{1} << (2 * N)) - 1;
  OneGroup() : keep(Sixteen::keep(N)) {}
  // The new checksum from c, for the group's weighted sum.
  static uint64_t step(uint64_t c, uint32_t weighted) {
    return (c << N) + (256 * ((uint64_t{1} << N) - 1) - (weighted >> (16 - N)));
  }
  bool decode(const uint8_t* b, uint8_t* out, uint64_t& c) const {
    uint32_t weighted;
    const uint32_t valid = Sixteen::decodeKept(b, out, keep, weighted);
    c = fold(step(c, weighted));
    return (valid & letters) == letters;
  }
  // For shortBlocks, with c left unfolded.
  static constexpr size_t blocksPerFold = 17 / N;
  uint64_t take(const uint8_t* b, uint8_t* out, uint64_t c, bool& like) const {
    uint32_t weighted;
    const uint32_t valid = Sixteen::template decodeShort<N>(b, out, weighted);
    c = (c << N) + (256 * ((uint64_t{1} << N) - 1) - weighted);
    like = (valid & letters) == letters && fieldAsWritten(b + 2 * N, c);
    return c;
  }
  typename Sixteen::Keep keep;
};

// Sixteen or more, sixteen at a time.
template <class Sixteen>
struct Groups {
  explicit Groups(size_t n)
      : n(n), room(n / 16 * 16 + 16), last(n % 16),
        letters((uint32_t{1} << (2 * last)) - 1), keep(Sixteen::keep(last)) {}
  bool decode(const uint8_t* b, uint8_t* out, uint64_t& c) const {
    constexpr uint64_t kSixteenSteps = (uint64_t{1} << 16) % qvn::kChecksumModulus;
    constexpr uint64_t kSixteenOffsets = 256 * ((1 << 16) - 1);
    unsigned valid = 0;
    size_t i = 0;
    uint32_t weighted;
    for (; i + 16 <= n; i += 16) {
      valid += Sixteen::decode(b + 2 * i, out + i, weighted);
      c = fold(c * kSixteenSteps + kSixteenOffsets - weighted);
    }
    const uint32_t lastValid = Sixteen::decodeKept(b + 2 * i, out + i, keep, weighted);
    c = fold((c << last) + 256 * ((uint64_t{1} << last) - 1) - (weighted >> (16 - last)));
    return valid == i && (lastValid & letters) == letters;
  }
  size_t n;
  size_t room;
  size_t last;
  uint32_t letters;
  typename Sixteen::Keep keep;
};

// Sixteen or more, in `groups` groups of sixteen (up to kMaxWholeGroups,
// the last one maybe not whole), the whole block at once. The checksum
// rule is linear: n steps take c to 2^n c + sum of 2^(n-1-i) (256 - v_i),
// so modulo 10000 the block takes away sum of w_i * v_i, with w_i =
// 2^(n-1-i) mod 10000 (below 2^15, a 16-bit lane), from a constant. The
// groups multiply-add their lanes with their slice of the weights into one
// vector of sums, which is added up once per block; the weights past the
// block are 0. The letters of all groups are checked together.
constexpr size_t kMaxWholeGroups = 16;
template <class Sixteen, size_t groups>
struct WholeBlock {
  static constexpr size_t kLanes = 16 * groups;
  explicit WholeBlock(size_t n)
      : room(n / 16 * 16 + 16),
        pastBlock(n % 16 == 0 ? 0 : ~((uint32_t{1} << (2 * (n % 16))) - 1)) {
    uint64_t w = 1;
    uint64_t weightSum = 0;
    for (size_t i = n; i-- > 0;) {
      weights[i] = static_cast<int16_t>(w);
      weightSum += w;
      w = 2 * w % qvn::kChecksumModulus;
    }
    std::fill(weights + n, weights + kLanes, int16_t{0});
    steps = w;  // 2^n mod 10000
    // 256 (2^n - 1) mod 10000, and enough times 10000 more that the sum of
    // w_i * v_i (at most 255 times that of the weights) can be taken away.
    offsets = (256 * (w + qvn::kChecksumModulus - 1)) % qvn::kChecksumModulus +
              qvn::kChecksumModulus * (255 * weightSum / qvn::kChecksumModulus + 1);
  }
  bool decode(const uint8_t* b, uint8_t* out, uint64_t& c) const {
    // Each 32-bit lane of the sums takes two products of at most 255 * 9999
    // a group: sixteen groups stay below 2^27. (Lanes of invalid letters
    // hold more, but then the sum is not used.)
    uint32_t valid;
    const uint32_t sum = Sixteen::template wholeBlock<groups>(b, out, weights, pastBlock, valid);
    // Below 2^38 * 10000 + 2^31 before the fold, below 2^35 after it.
    c = fold(c * steps + offsets - sum);
    return valid == ~uint32_t{0};
  }
  size_t room;           // more than n (see above)
  uint32_t pastBlock;    // the letters of the last group past the block
  uint64_t steps = 0;
  uint64_t offsets = 0;
  alignas(32) int16_t weights[kLanes];
};

// Takes whole blocks like the ones before, from a block's first pair on,
// while they are ordinary and fit in `room` and the input. Each block is
// checked in full before anything of it counts; the first one that is not
// like the others is left to the passes below.
template <class Pairs>
inline void likeBlocks(const Pairs pairs, const uint8_t* in, size_t size, size_t room,
                       uint8_t* output, QuietScan& scan, uint64_t& checksum,
                       const BlockLayout& layout) {
  const size_t n = layout.pairs;
  const LikeEnd like{layout.gap, layout.gapBytes, layout.gapMask};
  // What one block may read before it searches: its pairs and sixteen more
  // bytes for the last group, and nine digits, the "^" and eight bytes.
  const size_t reach = 2 * n + 32 + 20;
  const size_t stores = pairs.room;
  // Kept apart from `scan` and `checksum`, which the stores to the output
  // could otherwise change as far as the compiler knows.
  size_t used = scan.used;
  size_t decoded = scan.decoded;
  uint64_t c = checksum;
  while (size - used >= reach && room - decoded >= stores) {
    uint64_t next = c;
    if (!pairs.decode(in + used, output + decoded, next)) break;
    const size_t end = likeBlockEnd(in + used + 2 * n, in + size, next, like);
    if (end == 0) break;
    c = next;
    decoded += n;
    used += 2 * n + end;
  }
  scan.used = used;
  scan.decoded = decoded;
  checksum = c;
}

// The starts of the blocks in the `windows` times 64 bytes at `p` (at most
// kPiece), for shortBlocks below, as offsets from `p`: 0, then the byte
// after each "[", up to any byte that ends a search for it; `searchEnds`
// tells whether one does. Returns how many it lists; up to a window's worth
// more of `starts` may be written.
constexpr size_t kWindow = 64;
constexpr size_t kPiece = 16 * kWindow;
template <class Sixteen>
inline size_t blockStartsWith(const uint8_t* p, size_t windows, uint32_t* starts,
                              bool& searchEnds) {
  size_t count = 1;
  starts[0] = 0;
  for (size_t at = 0; at < windows * kWindow; at += kWindow) {
    uint64_t opens;
    uint64_t ends;
    Sixteen::marks(p + at, opens, ends);
    if (ends != 0) opens &= (ends & (0 - ends)) - 1;
    const unsigned found = Sixteen::countBits(opens);
    uint32_t* out = starts + count;
    const uint32_t offset = static_cast<uint32_t>(at + 1);
    // Four at a time; those past the last "[" are not counted.
    for (;;) {
      for (int i = 0; i < 4; ++i) {
        out[i] = offset + Sixteen::lowestBit(opens);
        opens &= opens - 1;
      }
      if (opens == 0) break;
      out += 4;
    }
    count += found;
    if (ends != 0) {
      searchEnds = true;
      break;
    }
  }
  return count;
}
size_t Sse2Sixteen::blockStarts(const uint8_t* p, size_t windows, uint32_t* starts,
                                bool& searchEnds) {
  return blockStartsWith<Sse2Sixteen>(p, windows, starts, searchEnds);
}
QVN_AVX2 size_t Avx2Sixteen::blockStarts(const uint8_t* p, size_t windows, uint32_t* starts,
                                         bool& searchEnds) {
  return blockStartsWith<Avx2Sixteen>(p, windows, starts, searchEnds);
}

// The blocks of N pairs at `piece` + `starts`[i] for i below `blocks`, up to
// the first that is not like the others (pairs.take): returns how many it
// took. Their bytes go to `out` on, n per block, and the checksum `c` is
// kept up to date: below 2^32 on the way in and out, folded every
// Pairs::blocksPerFold blocks.
template <size_t n, class Pairs>
inline size_t takeBlocks(const Pairs pairs, const uint8_t* piece, const uint32_t* starts,
                         size_t blocks, uint8_t* out, uint64_t& checksum) {
  uint64_t c = checksum;
  size_t taken = 0;
  if constexpr (Pairs::blocksPerFold == 1) {
    // The fold is the one that the field's remainder needs.
    for (; taken < blocks; ++taken) {
      bool like;
      const uint64_t next = pairs.take(piece + starts[taken], out + n * taken, c, like);
      if (!like) break;
      c = foldShort(next);
    }
    checksum = c;
    return taken;
  }
  for (size_t foldAt = std::min(blocks, Pairs::blocksPerFold); taken < blocks;) {
    bool like;
    const uint64_t next = pairs.take(piece + starts[taken], out + n * taken, c, like);
    if (!like) break;
    c = next;
    if (++taken == foldAt) {
      c = foldShort(c);
      foldAt = std::min(blocks, taken + Pairs::blocksPerFold);
    }
  }
  c = foldShort(c);
  checksum = c;
  return taken;
}

// The kinds of short block, and their loops, each in a function of its own
// for its instruction set, so that its values stay in registers.
template <class Sixteen, size_t n>
using ShortPairs = std::conditional_t<n <= 4, FewPairs<n>, OneGroup<Sixteen, n>>;
template <size_t n>
QVN_AVX2 [[gnu::noinline, gnu::flatten]] size_t takeBlocksAvx2(const uint8_t* piece,
                                                               const uint32_t* starts,
                                                               size_t blocks, uint8_t* out,
                                                               uint64_t& checksum) {
  return takeBlocks<n>(ShortPairs<Avx2Sixteen, n>{}, piece, starts, blocks, out, checksum);
}
template <size_t n>
[[gnu::noinline, gnu::flatten]] size_t takeBlocksSse2(const uint8_t* piece, const uint32_t* starts,
                                                      size_t blocks, uint8_t* out,
                                                      uint64_t& checksum) {
  return takeBlocks<n>(ShortPairs<Sse2Sixteen, n>{}, piece, starts, blocks, out, checksum);
}

// Short blocks like the ones before, many at a time. Where each one ends is
// taken from a list of the "[" in the input ahead, found sixteen or
// thirty-two bytes at a time, so that no block waits for the one before to
// find its end. A block is then taken whole when its pairs are valid and
// its field reads as the encoder writes it: the bytes between its "^" and
// the next "[" may be any that do not end a search, and the list stops
// before the first that does. The first block that is not so is left to
// likeBlocks and the passes below.
template <class Sixteen, size_t n, class Pairs>
inline void shortBlocks(const Pairs pairs, const uint8_t* in, size_t size, size_t room,
                        uint8_t* output, QuietScan& scan, uint64_t& checksum) {
  // A piece of the input at a time: the starts of the blocks in it, as
  // offsets from the piece's start, with room for a window's worth beyond.
  uint32_t starts[kPiece + kWindow + 1];
  // What one block may read from its start: its pairs, sixteen more bytes
  // for a group, and the eight bytes of its field.
  const size_t reach = std::max<size_t>(2 * n + 8, 32);
  const size_t stores = pairs.room;
  size_t used = scan.used;
  size_t decoded = scan.decoded;
  uint64_t c = foldShort(checksum);
  for (;;) {
    const size_t windows = std::min(kPiece, size - used) / kWindow;
    bool searchEnds = false;
    const size_t count = Sixteen::blockStarts(in + used, windows, starts, searchEnds);
    // Blocks 0 to count - 2, each from its start to the next: as many as
    // the room holds, and as read from the input.
    size_t blocks = count - 1;
    if (room - decoded < stores) {
      blocks = 0;
    } else if constexpr (n > 0) {
      blocks = std::min(blocks, (room - decoded - stores) / n + 1);
    }
    while (blocks > 0 && size - used - starts[blocks - 1] < reach) --blocks;
    size_t taken;
    if constexpr (std::is_same_v<Sixteen, Avx2Sixteen>) {
      taken = takeBlocksAvx2<n>(in + used, starts, blocks, output + decoded, c);
    } else {
      taken = takeBlocksSse2<n>(in + used, starts, blocks, output + decoded, c);
    }
    used += starts[taken];
    decoded += taken * n;
    // On with the next piece only after a whole one, every block of it
    // taken (at least one: a piece without a "[" ends the run too).
    if (taken == 0 || taken < count - 1 || searchEnds || windows < kPiece / kWindow) break;
  }
  scan.used = used;
  scan.decoded = decoded;
  checksum = c;
}

// Long blocks: whole, each with as many groups as it has, up to
// kMaxWholeGroups; longer ones sixteen pairs at a time.
template <class Sixteen>
inline void wholeBlocks(const uint8_t* in, size_t size, size_t room, uint8_t* output,
                        QuietScan& scan, uint64_t& checksum, const BlockLayout& layout) {
  const size_t groups = (layout.pairs + 15) / 16;
  const bool taken = [&]<size_t... g>(std::index_sequence<g...>) {
    return ((groups == g + 1 &&
             (likeBlocks(WholeBlock<Sixteen, g + 1>(layout.pairs), in, size, room, output, scan,
                         checksum, layout),
              true)) ||
            ...);
  }(std::make_index_sequence<kMaxWholeGroups>{});
  if (!taken) likeBlocks(Groups<Sixteen>(layout.pairs), in, size, room, output, scan, checksum, layout);
}

// Each kind of short block in a function of its own, compiled for its
// instruction set, so that its loops keep their values in registers.
template <size_t n>
QVN_AVX2 [[gnu::noinline, gnu::flatten]] void shortBlocksAvx2(const uint8_t* in, size_t size,
                                                              size_t room, uint8_t* output,
                                                              QuietScan& scan, uint64_t& checksum) {
  shortBlocks<Avx2Sixteen, n>(ShortPairs<Avx2Sixteen, n>{}, in, size, room, output, scan, checksum);
}
template <size_t n>
[[gnu::noinline, gnu::flatten]] void shortBlocksSse2(const uint8_t* in, size_t size, size_t room,
                                                     uint8_t* output, QuietScan& scan,
                                                     uint64_t& checksum) {
  shortBlocks<Sse2Sixteen, n>(ShortPairs<Sse2Sixteen, n>{}, in, size, room, output, scan, checksum);
}

// And longer blocks, one at a time.
QVN_AVX2 [[gnu::noinline, gnu::flatten]] void longBlocksAvx2(const uint8_t* in, size_t size,
                                                             size_t room, uint8_t* output,
                                                             QuietScan& scan, uint64_t& checksum,
                                                             const BlockLayout& layout) {
  wholeBlocks<Avx2Sixteen>(in, size, room, output, scan, checksum, layout);
}
[[gnu::noinline, gnu::flatten]] void longBlocksSse2(const uint8_t* in, size_t size, size_t room,
                                                    uint8_t* output, QuietScan& scan,
                                                    uint64_t& checksum, const BlockLayout& layout) {
  wholeBlocks<Sse2Sixteen>(in, size, room, output, scan, checksum, layout);
}

template <class Sixteen>
inline void likeBlocksWith(const uint8_t* in, size_t size, size_t room, uint8_t* output,
                           QuietScan& scan, uint64_t& checksum, const BlockLayout& layout) {
  // Short blocks are taken first many at a time, and the rest, near the
  // end of the input or the room, one at a time.
  const auto both = [&]<size_t n>(const auto pairs) {
    if constexpr (std::is_same_v<Sixteen, Avx2Sixteen>) {
      shortBlocksAvx2<n>(in, size, room, output, scan, checksum);
    } else {
      shortBlocksSse2<n>(in, size, room, output, scan, checksum);
    }
    likeBlocks(pairs, in, size, room, output, scan, checksum, layout);
  };
  if (layout.pairs < 16) {
    [&]<size_t... n>(std::index_sequence<n...>) {
      (void)((layout.pairs == n &&
              (both.template operator()<n>(ShortPairs<Sixteen, n>{}), true)) ||
             ...);
    }(std::make_index_sequence<16>{});
  } else {
    if constexpr (std::is_same_v<Sixteen, Avx2Sixteen>) {
      longBlocksAvx2(in, size, room, output, scan, checksum, layout);
    } else {
      longBlocksSse2(in, size, room, output, scan, checksum, layout);
    }
  }
}

// quietScanWith's passes, with the pieces above, and runs of like blocks
// taken whole.
template <class Sixteen>
inline QuietScan vectorScanWith(std::span<const uint8_t> input, size_t room, uint8_t* output,
                                int& checksum) {
  QuietScan scan;
  const uint8_t* in = input.data();
  const size_t size = input.size();
  uint64_t c = static_cast<uint64_t>(checksum);
  BlockLayout layout;
  size_t blockStart = SIZE_MAX;  // where the pairs of the current block began, if seen
  for (;;) {
    if (layout.known && scan.used == blockStart) {
      likeBlocksWith<Sixteen>(in, size, room, output, scan, c, layout);
      blockStart = scan.used;
    }
    const size_t pairs = std::min(room - scan.decoded, (size - scan.used) / 2);
    const size_t decoded = decodeGroupsWith<Sixteen>(in + scan.used, pairs, output + scan.decoded, c);
    scan.used += 2 * decoded;
    scan.decoded += decoded;
    if (decoded == pairs && pairs > 0) {
      scan.stop = scan.decoded == room ? ScanStop::RoomFull : ScanStop::InputUsed;
      break;
    }
    if (scan.used == size && scan.used > 0) {
      scan.stop = ScanStop::InputUsed;  // used up just after a block end
      break;
    }
    const size_t end = blockEnd(input.subspan(scan.used), static_cast<int>(c % qvn::kChecksumModulus));
    if (end == 0) {
      scan.stop = ScanStop::ExactPass;
      break;
    }
    if (blockStart != SIZE_MAX) {
      size_t caret = scan.used + 1;
      while (in[caret] != qvn::kFieldEnd) ++caret;
      layout.pairs = (scan.used - blockStart) / 2;
      layout.gap = scan.used + end - caret - 2;
      layout.known = true;
      layout.gapMask = 0;
      if (layout.gap < 8 && size - caret > 8) {
        layout.gapMask = ~uint64_t{0} >> (8 * (7 - layout.gap));
        std::memcpy(&layout.gapBytes, in + caret + 1, sizeof layout.gapBytes);
        layout.gapBytes &= layout.gapMask;
      }
    }
    scan.used += end;
    blockStart = scan.used;
  }
  checksum = static_cast<int>(c % qvn::kChecksumModulus);
  return scan;
}
#endif

// Each instance has everything it calls compiled into it, for its own
// instruction set.
[[gnu::flatten]] QuietScan quietScanPlain(std::span<const uint8_t> input, size_t room,
                                          uint8_t* output, int& checksum) {
  return quietScanWith<PlainSixteen>(input, room, output, checksum);
}
[[gnu::flatten]] size_t decodePairsPlain(const uint8_t* input, size_t pairs, uint8_t* output,
                                         int& checksum) {
  return decodePairsWith<PlainSixteen>(input, pairs, output, checksum);
}

#if defined(__x86_64__)
QVN_AVX2 [[gnu::flatten]] QuietScan quietScanAvx2(std::span<const uint8_t> input, size_t room,
                                                 uint8_t* output, int& checksum) {
  return vectorScanWith<Avx2Sixteen>(input, room, output, checksum);
}
QVN_AVX2 [[gnu::flatten]] size_t decodePairsAvx2(const uint8_t* input, size_t pairs,
                                                uint8_t* output, int& checksum) {
  return decodePairsWith<Avx2Sixteen>(input, pairs, output, checksum);
}
[[gnu::flatten]] QuietScan quietScanSse2(std::span<const uint8_t> input, size_t room,
                                         uint8_t* output, int& checksum) {
  return vectorScanWith<Sse2Sixteen>(input, room, output, checksum);
}
[[gnu::flatten]] size_t decodePairsSse2(const uint8_t* input, size_t pairs, uint8_t* output,
                                        int& checksum) {
  return decodePairsWith<Sse2Sixteen>(input, pairs, output, checksum);
}
#endif

}  // namespace

#if defined(__x86_64__)
namespace {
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
}  // namespace
#endif

const std::vector<const DecodeKernel*>& availableKernels() {
  static const std::vector<const DecodeKernel*> kernels = [] {
    static const DecodeKernel kPlain{"Plain", quietScanPlain, decodePairsPlain};
    std::vector<const DecodeKernel*> found{&kPlain};
#if defined(__x86_64__)
    // SSE2 is part of every x86-64 processor; AVX2 of most.
    static const DecodeKernel kSse2{"Sse2", quietScanSse2, decodePairsSse2};
    static const DecodeKernel kAvx2{"Avx2", quietScanAvx2, decodePairsAvx2};
    found.push_back(&kSse2);
    if (hasAvx2()) found.push_back(&kAvx2);
#endif
    return found;
  }();
  return kernels;
}

const DecodeKernel& plainKernel() { return *availableKernels().front(); }

const DecodeKernel& bestKernel() { return *availableKernels().back(); }
