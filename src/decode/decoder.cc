#include "decode/decoder.h"

#include <array>
#include <cmath>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decode/format.h"
#include "decode/reader.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/files.h"

namespace {

constexpr int kProgressInterval = 300;  // the progress line is due at multiples of this
constexpr int kProgressTail = 3;        // ... and on the last positions before the declared size

void progressLine(Console& console, const Payload& payload) {
  console.moveCursor(console.currentRow() - 1, 1);
  console.printText("Working... ", false);
  console.printNumber(progressPercent(payload.WritePosition, payload.DeclaredSize), false);
  console.printText("% ", true);
}

// Compares a checksum field with the running checksum; a mismatch ends the
// program with the position just after the field's "^".
void checkChecksumField(EncodedReader& reader, const Payload& payload, Failure& failure) {
  double value = fieldValue(reader.readField());
  if (value != static_cast<double>(payload.RunningChecksum % qvn::kChecksumFieldModulus)) {
    failure.failAndEnd("ERROR: Checksum error at file offset ", reader.ReadPosition);
  }
}

// The write position at which the next progress update comes due: the next
// multiple of 300 from `payload`'s position on (the position itself if it is
// one), or the first of the last positions before the declared size. The
// update is due now when this is the position itself; only passes before it
// take the quiet path.
int64_t nextProgressPosition(const Payload& payload) {
  int64_t position = payload.WritePosition;
  int64_t nextInterval = (position + kProgressInterval - 1) / kProgressInterval * kProgressInterval;
  int64_t tailStart = static_cast<int64_t>(payload.DeclaredSize) - kProgressTail + 1;
  return std::max(position, std::min(nextInterval, tailStart));
}

bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// The common block end as the exact passes would take it, when all of it is
// in the read-ahead: "]", a checksum field of plain digits that matches, "^",
// then bytes without an end-of-file byte up to the next "[". Returns how many
// bytes that covers, or 0 for anything else, which the exact pass then takes.
size_t quietBlockEnd(std::span<const uint8_t> input, int checksum) {
  constexpr size_t kMaxDigits = 9;
  if (input.empty() || input[0] != qvn::kBlockClose) return 0;
  size_t i = 1;
  int value = 0;
  while (i < input.size() && i <= kMaxDigits && isDigit(input[i])) value = value * 10 + (input[i++] - '0');
  if (i == 1 || i >= input.size() || input[i] != qvn::kFieldEnd) return 0;
  if (value != checksum % qvn::kChecksumFieldModulus) return 0;
  for (++i; i < input.size(); ++i) {
    if (input[i] == qvn::kBlockOpen) return i + 1;
    if (qvn::isEndOfFileByte(input[i])) return 0;
  }
  return 0;
}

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

#if defined(__SSE2__)
// Sixteen pairs at once: true if all 32 letters are valid, with their bytes
// in `output` and `weighted` = sum of 2^(15-i) * v_i over the sixteen bytes.
bool decodeSixteen(const uint8_t* input, uint8_t* output, uint32_t& weighted) {
  const __m128i base = _mm_set1_epi16(static_cast<short>(qvn::kLowBase << 8 | qvn::kHighBase));
  const __m128i a = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input)), base);
  const __m128i b = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 16)), base);
  // A letter is valid when its distance from its base letter is 0 to 15.
  const __m128i high4 = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i bad = _mm_and_si128(_mm_or_si128(a, b), high4);
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) return false;
  // Each 16-bit lane holds H in its low byte and L in its high byte.
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  const __m128i va = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, lowByte), 4), _mm_srli_epi16(a, 8));
  const __m128i vb = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, lowByte), 4), _mm_srli_epi16(b, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm_packus_epi16(va, vb));
  // Weights 2^7 ... 2^0 within each half; the first half counts 2^8 more.
  const __m128i weights = _mm_set_epi16(1, 2, 4, 8, 16, 32, 64, 128);
  const __m128i sums = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(va, weights), 8),
                                     _mm_madd_epi16(vb, weights));
  const __m128i pairSums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m128i total = _mm_add_epi32(pairSums, _mm_shuffle_epi32(pairSums, _MM_SHUFFLE(2, 3, 0, 1)));
  weighted = static_cast<uint32_t>(_mm_cvtsi128_si32(total));
  return true;
}

// Four pairs the same way, for the tail of a block: `weighted` = sum of
// 2^(3-i) * v_i. Only the low eight bytes of the register hold letters.
bool decodeFour(const uint8_t* input, uint8_t* output, uint32_t& weighted) {
  const __m128i base = _mm_set1_epi16(static_cast<short>(qvn::kLowBase << 8 | qvn::kHighBase));
  const __m128i a = _mm_sub_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(input)), base);
  const __m128i bad = _mm_and_si128(a, _mm_set1_epi8(static_cast<char>(0xF0)));
  if ((_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) & 0xFF) != 0xFF) return false;
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  const __m128i v = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, lowByte), 4), _mm_srli_epi16(a, 8));
  const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
  std::memcpy(output, &bytes, 4);
  const __m128i sums = _mm_madd_epi16(v, _mm_set_epi16(0, 0, 0, 0, 1, 2, 4, 8));
  weighted = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_si128(sums, 4))));
  return true;
}
#endif

// Inlined into the quiet run, which calls it once or twice per block.
[[gnu::always_inline]] inline size_t decodePairsInline(const uint8_t* input, size_t pairs,
                                                      uint8_t* output, int& checksum) {
  // This loop carries the whole extraction, so it avoids a modulo and a long
  // dependency chain per byte. The checksum rule c' = 2c + (256 - v) is
  // linear: sixteen steps are c' = 2^16 c + sum of 2^(15-i) (256 - v_i), one
  // multiply-add of the sixteen bytes, with one reduction mod 10000 after it
  // (four steps likewise).
  // Sixteen pairs, then four, are decoded at once where the processor can; a
  // group with an invalid letter, and the last few pairs, go one pair at a
  // time, so the loop stops exactly before the first invalid pair.
  uint64_t c = static_cast<uint64_t>(checksum);
  size_t i = 0;
#if defined(__SSE2__)
  constexpr uint64_t kSixteenOffsets = 256 * ((1 << 16) - 1);  // sum of 2^(15-i) * 256
  for (; i + 16 <= pairs; i += 16) {
    uint32_t weighted;
    if (!decodeSixteen(input + 2 * i, output + i, weighted)) break;
    c = ((c << 16) + kSixteenOffsets - weighted) % qvn::kChecksumModulus;
  }
  constexpr uint64_t kFourOffsets = 256 * ((1 << 4) - 1);  // sum of 2^(3-i) * 256
  for (; i + 4 <= pairs; i += 4) {
    uint32_t weighted;
    if (!decodeFour(input + 2 * i, output + i, weighted)) break;
    c = ((c << 4) + kFourOffsets - weighted) % qvn::kChecksumModulus;
  }
#endif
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

// Takes the passes that need nothing of the exact loop below (valid pairs
// and ordinary block ends, while no progress update is due) straight from the
// read-ahead. Stops at anything else.
void decodeQuietRun(EncodedReader& reader, Files& files, int outputNumber, Payload& payload) {
  std::array<uint8_t, kProgressInterval> output;
  size_t collected = 0;
  // The bytes collected go out in one call; also before the read-ahead is
  // refilled, since a refill may end the program.
  auto handOver = [&] {
    if (collected == 0) return;
    files.writeAt(outputNumber, payload.WritePosition, output.data(), collected);
    payload.WritePosition += static_cast<int64_t>(collected);
    collected = 0;
  };
  const int64_t limit = nextProgressPosition(payload);
  for (;;) {
    const int64_t room = limit - payload.WritePosition - static_cast<int64_t>(collected);
    if (room == 0) break;
    std::span<const uint8_t> input = reader.readAhead();
    const size_t pairs = std::min<size_t>(static_cast<size_t>(room), input.size() / 2);
    const size_t decoded =
        decodePairsInline(input.data(), pairs, output.data() + collected, payload.RunningChecksum);
    collected += decoded;
    reader.skip(decoded * 2);
    if (decoded == pairs && pairs > 0) {  // the read-ahead ran out, or the room did
      handOver();
      continue;
    }
    const size_t blockEnd = quietBlockEnd(input.subspan(decoded * 2), payload.RunningChecksum);
    if (blockEnd == 0) break;
    reader.skip(blockEnd);
  }
  handOver();
}


}  // namespace


size_t decodePairs(const uint8_t* input, size_t pairs, uint8_t* output, int& checksum) {
  return decodePairsInline(input, pairs, output, checksum);
}

double progressPercent(int64_t writePosition, int32_t declaredSize) {
  // An empty file is complete from the start.
  if (declaredSize == 0) return 100;
  return std::floor(static_cast<double>(100 * writePosition - 100) / declaredSize);
}

void decodePayload(EncodedReader& reader, Files& files, int outputNumber, Payload& payload,
                   Console& console, Failure& failure) {
  for (;;) {
    decodeQuietRun(reader, files, outputNumber, payload);

    // One pass, byte by byte.
    if (nextProgressPosition(payload) == payload.WritePosition) progressLine(console, payload);
    uint8_t x = reader.readByte();
    if (x == qvn::kBlockClose) {
      checkChecksumField(reader, payload, failure);
      reader.seekMarker(qvn::kBlockOpen);
      continue;
    }
    if (x == qvn::kDataEnd) {
      reader.seekMarker(qvn::kBlockClose);
      checkChecksumField(reader, payload, failure);
      return;
    }
    uint8_t y = reader.readByte();
    int h = qvn::highNibble(x);
    int l = qvn::lowNibble(y);
    if (!qvn::isNibble(h) || !qvn::isNibble(l)) {
      failure.failAndEnd("ERROR: Error in input file at offset ", reader.ReadPosition);
    }
    uint8_t v = static_cast<uint8_t>(16 * h + l);
    payload.RunningChecksum = qvn::nextChecksum(payload.RunningChecksum, v);
    if (payload.WritePosition > payload.DeclaredSize) {
      // The output already holds every declared byte: this one is not written.
      files.flush(outputNumber);
      console.printText("ERROR: Error in file size; output file truncated.", true);
      return;
    }
    files.writeByteAt(outputNumber, payload.WritePosition, v);
    payload.WritePosition += 1;
  }
}
