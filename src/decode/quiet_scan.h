// The decoder's fast path: valid letter pairs and ordinary block ends taken
// straight from bytes already read ahead, sixteen pairs at a time, with
// vector instructions where the processor has them. It stops before
// anything that the byte-by-byte pass has to see, so the outcome is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Why a scan ended.
enum class ScanStop {
  RoomFull,   // `room` bytes are decoded
  InputUsed,  // the input is used up, but for at most one byte of a pair
  // Something else than a pair or an ordinary block end comes next, or the
  // input was empty or ends inside a block end: the byte-by-byte pass has
  // to take the bytes from `used` on. (Input that ends inside a pair is left
  // over as InputUsed; given alone, that one byte stops the scan here.)
  ExactPass,
};

struct QuietScan {
  size_t used = 0;     // bytes of input taken
  size_t decoded = 0;  // bytes written to the output
  ScanStop stop = ScanStop::ExactPass;
};

// One way of decoding the letter pairs, sixteen at once, given to the
// decoder as a value: plain code that any processor runs, or vector code.
struct DecodeKernel {
  const char* name;  // "Plain", "Sse2", "Avx2"

  // Takes letter pairs, and ordinary block ends ("]", a checksum field of
  // plain digits that matches the running checksum, "^", bytes without an
  // end-of-file byte, "["), from `input` until `room` bytes are decoded into
  // `output`, the input runs out, or something else comes; `checksum` is the
  // running checksum, kept up to date.
  QuietScan (*quietScan)(std::span<const uint8_t> input, size_t room, uint8_t* output,
                         int& checksum);

  // Decodes up to `pairs` letter pairs from `input` into `output`, updating
  // the running checksum; stops at the first pair that is not a valid high
  // letter followed by a valid low letter. Returns how many pairs it decoded.
  size_t (*decodePairs)(const uint8_t* input, size_t pairs, uint8_t* output, int& checksum);
};

// The kernels this processor can run, the best last.
const std::vector<const DecodeKernel*>& availableKernels();
// The plain one, and the best one.
const DecodeKernel& plainKernel();
const DecodeKernel& bestKernel();
