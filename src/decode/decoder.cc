#include "decode/decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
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

// Whether the progress line is due at the top of the pass.
bool progressDue(const Payload& payload) {
  return payload.WritePosition % kProgressInterval == 0 ||
         payload.DeclaredSize - payload.WritePosition < kProgressTail;
}

void progressLine(Console& console, double percent) {
  console.moveCursor(console.currentRow() - 1, 1);
  console.printText("Working... ", false);
  console.printNumber(percent, false);
  console.printText("% ", true);
}

// The progress line as far as the screen can tell: nothing else writes to the
// screen while the data are decoded, so an update that shows the percentage
// already shown would leave every cell and the cursor as they are. Such
// updates are left out; all the others are drawn.
class Progress {
 public:
  explicit Progress(Console& console) : console_(console) {}

  // The update at the top of a pass.
  void update(const Payload& payload) {
    if (!progressDue(payload)) return;
    const double percent = progressPercent(payload.WritePosition, payload.DeclaredSize);
    if (drawn_ && percent == shown_) return;
    progressLine(console_, percent);
    shown_ = percent;
    drawn_ = true;
  }

  // The first write position from `payload`'s on at which an update would
  // change the screen; passes before it may skip the update. On the last
  // positions before the declared size every position counts.
  int64_t nextChange(const Payload& payload) const {
    const int64_t size = payload.DeclaredSize;
    const int64_t tailStart = size - kProgressTail + 1;
    int64_t position = payload.WritePosition;
    if (drawn_ && size > 0 && shown_ >= 0) {
      // For a positive size the percentage only grows, and it cannot pass
      // the one shown before the position where it reaches the next whole
      // number.
      position = std::max(position, static_cast<int64_t>((shown_ + 1) * static_cast<double>(size) / 100));
    }
    for (;;) {
      if (position >= tailStart) return position;
      const int64_t due = (position + kProgressInterval - 1) / kProgressInterval * kProgressInterval;
      position = std::min(due, tailStart);
      if (position == tailStart || !drawn_ ||
          progressPercent(position, payload.DeclaredSize) != shown_) {
        return position;
      }
      ++position;
    }
  }

 private:
  Console& console_;
  bool drawn_ = false;  // whether the line has been drawn yet
  double shown_ = 0;    // the percentage it shows
};

// Compares a checksum field with the running checksum; a mismatch ends the
// program with the position just after the field's "^".
void checkChecksumField(EncodedReader& reader, const Payload& payload, Failure& failure) {
  double value = fieldValue(reader.readField());
  if (value != static_cast<double>(payload.RunningChecksum % qvn::kChecksumFieldModulus)) {
    failure.failAndEnd("ERROR: Checksum error at file offset ", reader.ReadPosition);
  }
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

// The common block end as the exact passes would take it, when all of it is
// in the read-ahead: "]", a checksum field of plain digits that matches, "^",
// then bytes without an end-of-file byte up to the next "[". Returns how many
// bytes that covers, or 0 for anything else, which the exact pass then takes.
size_t quietBlockEnd(std::span<const uint8_t> input, int checksum) {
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
// Sixteen pairs at once. Returns k, how many of them from the first are
// valid (0 to 16, so it finds where a block ends as well); writes sixteen
// bytes to `output`, of which the first k are theirs, and sets `weighted` to
// the sum of 2^(15-i) * v_i over those k bytes (2^(16-k) times the sum of
// 2^(k-1-i) * v_i that the checksum needs).
[[gnu::always_inline]] inline unsigned decodeSixteen(const uint8_t* input, uint8_t* output,
                                                     uint32_t& weighted) {
  const __m128i base = _mm_set1_epi16(static_cast<short>(qvn::kLowBase << 8 | qvn::kHighBase));
  const __m128i a = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input)), base);
  const __m128i b = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 16)), base);
  // A letter is valid when its distance from its base letter is 0 to 15; the
  // first invalid letter gives the first invalid pair.
  const __m128i high4 = _mm_set1_epi8(static_cast<char>(0xF0));
  const __m128i zero = _mm_setzero_si128();
  const uint64_t validLetters =
      static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, high4), zero)))) |
      static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(b, high4), zero)))) << 16;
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
  const __m128i weights = _mm_set_epi16(1, 2, 4, 8, 16, 32, 64, 128);
  const __m128i sums = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(va, weights), 8),
                                     _mm_madd_epi16(vb, weights));
  const __m128i pairSums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m128i total = _mm_add_epi32(pairSums, _mm_shuffle_epi32(pairSums, _MM_SHUFFLE(2, 3, 0, 1)));
  weighted = static_cast<uint32_t>(_mm_cvtsi128_si32(total));
  return valid;
}
#endif

// Inlined into the quiet run, which calls it once per block.
[[gnu::always_inline]] inline size_t decodePairsInline(const uint8_t* input, size_t pairs,
                                                      uint8_t* output, int& checksum) {
  // This loop carries the whole extraction, so it avoids a modulo and a long
  // dependency chain per byte. The checksum rule c' = 2c + (256 - v) is
  // linear: k steps are c' = 2^k c + sum of 2^(k-1-i) (256 - v_i), one
  // multiply-add of the k bytes. Sixteen pairs are decoded at once where the
  // processor can, which also finds the first invalid pair among them; the
  // last few pairs go one at a time. Either way the loop stops exactly
  // before the first invalid pair.
  uint64_t c = static_cast<uint64_t>(checksum);
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen steps multiply by 2^16, which is 5536 modulo 10000; c is left
  // unreduced while it stays below 2^40 (at most two groups, one block of 36
  // pairs), so that most blocks need one reduction, at their end.
  constexpr uint64_t kReduceFrom = uint64_t{1} << 40;
  constexpr uint64_t kSixteenSteps = (uint64_t{1} << 16) % qvn::kChecksumModulus;
  constexpr uint64_t kSixteenOffsets = 256 * ((1 << 16) - 1);  // sum of 2^(15-i) * 256
  while (i + 16 <= pairs) {
    uint32_t weighted;
    const unsigned k = decodeSixteen(input + 2 * i, output + i, weighted);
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
// and ordinary block ends, before write position `limit`) straight from the
// read-ahead. Stops at anything else.
void decodeQuietRun(EncodedReader& reader, Files& files, int outputNumber, Payload& payload,
                    int64_t limit) {
  std::array<uint8_t, 4096> output;
  for (;;) {
    // Nothing decoded is waiting here, so the read-ahead may be refilled,
    // which may end the program.
    const size_t room = static_cast<size_t>(
        std::clamp<int64_t>(limit - payload.WritePosition, 0, static_cast<int64_t>(output.size())));
    if (room == 0) return;
    const std::span<const uint8_t> input = reader.readAhead();
    size_t used = 0;
    size_t collected = 0;
    bool stopped = false;
    for (;;) {
      const size_t pairs = std::min(room - collected, (input.size() - used) / 2);
      const size_t decoded = decodePairsInline(input.data() + used, pairs, output.data() + collected,
                                               payload.RunningChecksum);
      used += 2 * decoded;
      collected += decoded;
      if (decoded == pairs && pairs > 0) break;  // the room or the read-ahead ran out
      const size_t blockEnd = quietBlockEnd(input.subspan(used), payload.RunningChecksum);
      if (blockEnd == 0) {
        stopped = true;
        break;
      }
      used += blockEnd;
    }
    reader.skip(used);
    if (collected > 0) {
      files.writeAt(outputNumber, payload.WritePosition, output.data(), collected);
      payload.WritePosition += static_cast<int64_t>(collected);
    }
    if (stopped) return;
  }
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
  Progress progress(console);
  int64_t limit = progress.nextChange(payload);
  for (;;) {
    decodeQuietRun(reader, files, outputNumber, payload, limit);

    // One pass, byte by byte.
    progress.update(payload);
    if (payload.WritePosition >= limit) limit = progress.nextChange(payload);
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
