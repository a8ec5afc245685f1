// The decoder's fast path: valid letter pairs and ordinary block ends taken
// straight from bytes already read ahead, sixteen pairs at a time, with
// vector instructions where the processor has them. It stops before
// anything that the byte-by-byte pass has to see, so the outcome is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The ways of decoding sixteen pairs at once.
enum class PairCode { Plain, Sse2 };
const char* pairCodeName(PairCode code);  // "Plain", "Sse2"

// The codes this processor can run, the best last.
std::vector<PairCode> availablePairCodes();
// The code the scan uses is the best available, unless a test or benchmark
// chooses another one here.
void usePairCode(PairCode code);

struct QuietScan {
  size_t used = 0;     // bytes of input taken
  size_t decoded = 0;  // bytes written to the output
  // Something else than a pair or an ordinary block end came, or the input
  // was empty or ended inside a block end: the byte-by-byte pass has to
  // take the bytes from `used` on. (Input that ends inside a pair is left
  // over without stopping; given alone, that one byte stops the scan.)
  bool stopped = false;
};

// Takes letter pairs, and ordinary block ends ("]", a checksum field of plain
// digits that matches the running checksum, "^", bytes without an
// end-of-file byte, "["), from `input` until `room` bytes are decoded into
// `output`, the input runs out, or something else comes; `checksum` is the
// running checksum, kept up to date.
QuietScan quietScan(std::span<const uint8_t> input, size_t room, uint8_t* output, int& checksum);

// Decodes up to `pairs` letter pairs from `input` into `output`, updating the
// running checksum; stops at the first pair that is not a valid high letter
// followed by a valid low letter. Returns how many pairs it decoded.
size_t decodePairs(const uint8_t* input, size_t pairs, uint8_t* output, int& checksum,
                   PairCode code);
