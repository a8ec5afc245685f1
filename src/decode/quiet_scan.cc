#include "decode/quiet_scan.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "decode/format.h"

// This file carries the whole extraction of a large file, so it is written
// for speed where plain code would do elsewhere:
// - Sixteen pairs are decoded at once. The same step finds the first invalid
//   pair among them, so it also finds where a block ends.
// - The checksum rule c' = 2c + (256 - v) is linear: k steps are
//   c' = 2^k c + sum of 2^(k-1-i) (256 - v_i), one multiply-add of the k
//   bytes, and c is reduced mod 10000 about once per block, not per byte.
// - The loop is compiled once for plain code, which any processor runs, and
//   once for SSE2 vectors, which every x86-64 processor has; the tests run
//   both.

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
[[gnu::flatten]] QuietScan quietScanSse2(std::span<const uint8_t> input, size_t room,
                                         uint8_t* output, int& checksum) {
  return quietScanWith<Sse2Sixteen>(input, room, output, checksum);
}
[[gnu::flatten]] size_t decodePairsSse2(const uint8_t* input, size_t pairs, uint8_t* output,
                                        int& checksum) {
  return decodePairsWith<Sse2Sixteen>(input, pairs, output, checksum);
}
#endif

}  // namespace

const std::vector<const DecodeKernel*>& availableKernels() {
  static const DecodeKernel kPlain{"Plain", quietScanPlain, decodePairsPlain};
#if defined(__x86_64__)
  // SSE2 is part of every x86-64 processor.
  static const DecodeKernel kSse2{"Sse2", quietScanSse2, decodePairsSse2};
  static const std::vector<const DecodeKernel*> kernels{&kPlain, &kSse2};
#else
  static const std::vector<const DecodeKernel*> kernels{&kPlain};
#endif
  return kernels;
}

const DecodeKernel& plainKernel() { return *availableKernels().front(); }

const DecodeKernel& bestKernel() { return *availableKernels().back(); }
