#include "decode/decoder.h"

#include <array>
#include <cmath>
#include <span>

#include "decode/format.h"
#include "decode/reader.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/files.h"
#include "terminal/signals.h"

namespace {

constexpr int kProgressInterval = 300;  // the progress line is due at multiples of this
constexpr int kProgressTail = 3;        // ... and on the last positions before the declared size

bool progressDue(const Payload& payload) {
  return payload.WritePosition % kProgressInterval == 0 ||
         static_cast<int64_t>(payload.DeclaredSize) - payload.WritePosition < kProgressTail;
}

void progressLine(Console& console, const Payload& payload) {
  console.moveCursor(console.currentRow() - 1, 1);
  console.printText("Working... ", false);
  console.printNumber(progressPercent(payload.WritePosition, payload.DeclaredSize), false);
  console.printText("% ", true);
}

// Compares a checksum field with the running checksum; a mismatch ends the
// program with the position just after the field's "^".
void checkChecksumField(EncodedReader& reader, Files& files, int outputNumber,
                        const Payload& payload, Failure& failure) {
  double value = fieldValue(reader.readField());
  if (value != static_cast<double>(payload.RunningChecksum % qvn::kChecksumFieldModulus)) {
    files.flush(outputNumber);
    failure.failAndEnd("ERROR: Checksum error at file offset ", reader.ReadPosition);
  }
}

// How many passes from `payload`'s position on can run without a progress
// update or the size check coming due: only such passes take the fast path.
int64_t quietPasses(const Payload& payload) {
  int64_t position = payload.WritePosition;
  int64_t nextInterval = (position + kProgressInterval - 1) / kProgressInterval * kProgressInterval;
  int64_t tailStart = static_cast<int64_t>(payload.DeclaredSize) - kProgressTail + 1;
  int64_t limit = std::min(nextInterval, tailStart);
  return std::max<int64_t>(0, limit - position);
}

// Decodes as many pairs as possible of the read-ahead in one go, writing them
// in one call; stops before the first byte that is not a valid high letter
// followed by a valid low letter, so the exact pass below deals with it.
void decodeQuietRun(EncodedReader& reader, Files& files, int outputNumber, Payload& payload) {
  int64_t passes = quietPasses(payload);
  if (passes == 0) return;
  std::span<const uint8_t> input = reader.readAhead();
  size_t pairs = std::min<size_t>(static_cast<size_t>(passes), input.size() / 2);
  std::array<uint8_t, kProgressInterval> output;
  uint32_t checksum = static_cast<uint32_t>(payload.RunningChecksum);
  size_t decoded = decodePairs(input.data(), pairs, output.data(), checksum);
  if (decoded == 0) return;
  payload.RunningChecksum = static_cast<int>(checksum);
  files.writeAt(outputNumber, payload.WritePosition, output.data(), decoded);
  payload.WritePosition += static_cast<int64_t>(decoded);
  reader.skip(decoded * 2);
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

}  // namespace

size_t decodePairs(const uint8_t* input, size_t pairs, uint8_t* output, uint32_t& checksum) {
  // This loop carries the whole extraction, so it avoids the per-byte modulo:
  // the checksum rule c' = 2c + 256 - v is linear, so it can run unreduced
  // for a while and be reduced mod 10000 once. 24 steps from below 10000 stay
  // below 2^24 * (10000 + 256), well inside 64 bits.
  constexpr size_t kReduceEvery = 24;
  uint64_t c = checksum;
  size_t i = 0;
  while (i < pairs) {
    size_t end = std::min(pairs, i + kReduceEvery);
    for (; i < end; ++i) {
      int h = kNibbles.high[input[2 * i]];
      int l = kNibbles.low[input[2 * i + 1]];
      if ((h | l) < 0) {
        checksum = static_cast<uint32_t>(c % qvn::kChecksumModulus);
        return i;
      }
      uint8_t v = static_cast<uint8_t>(h << 4 | l);
      output[i] = v;
      c = 2 * c + 256 - v;
    }
    c %= qvn::kChecksumModulus;
  }
  checksum = static_cast<uint32_t>(c);
  return i;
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
    checkStop();
    files.flushIfDue(outputNumber);

    // One pass, byte by byte.
    if (progressDue(payload)) progressLine(console, payload);
    uint8_t x = reader.readByte();
    if (x == qvn::kBlockClose) {
      checkChecksumField(reader, files, outputNumber, payload, failure);
      reader.seekMarker(qvn::kBlockOpen);
      continue;
    }
    if (x == qvn::kDataEnd) {
      reader.seekMarker(qvn::kBlockClose);
      checkChecksumField(reader, files, outputNumber, payload, failure);
      return;
    }
    uint8_t y = reader.readByte();
    int h = qvn::highNibble(x);
    int l = qvn::lowNibble(y);
    if (!qvn::isNibble(h) || !qvn::isNibble(l)) {
      files.flush(outputNumber);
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
