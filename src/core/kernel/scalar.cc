#include "core/kernel/scalar.h"

#include <algorithm>
#include <cstdint>

#include "core/kernel/block_end.h"
#include "core/kernel/checksum.h"
#include "core/kernel/tables.h"

namespace qvn::kernel {
namespace {

// The pairs of a block, one at a time, until the first that is not one.
// `c` is reduced every sixteen steps, which keeps it below (10000 + 256)
// 2^16; on return it is below 10000 again.
inline size_t scalarPairLoop(const uint8_t* in, size_t pairs, uint8_t* out, uint32_t& c) {
  size_t i = 0;
  for (unsigned steps = 0; i < pairs; ++i) {
    // The tables hold -1 for a byte that is no letter: signed on purpose.
    const int h = kNibbles.high[in[2 * i]];     // NOLINT(bugprone-signed-char-misuse)
    const int l = kNibbles.low[in[2 * i + 1]];  // NOLINT(bugprone-signed-char-misuse)
    if ((h | l) < 0) break;
    const auto v = static_cast<uint8_t>(h << 4 | l);
    out[i] = v;
    c = checksumStep(c, v);
    if (++steps == 16) {
      c %= qvn::kChecksumModulus;
      steps = 0;
    }
  }
  c %= qvn::kChecksumModulus;
  return i;
}

size_t scalarPairs(const uint8_t* input, size_t pairs, uint8_t* output, int& checksum) {
  uint32_t c = static_cast<uint32_t>(checksum);
  const size_t decoded = scalarPairLoop(input, pairs, output, c);
  checksum = static_cast<int>(c);
  return decoded;
}

// The contract of kernel.h in the order of the bytes: the pairs of a block
// until the first byte that is not one, then its end, byte by byte.
QuietScan scalarScan(std::span<const uint8_t> input, size_t room, uint8_t* output, int& checksum) {
  QuietScan scan;
  uint32_t c = static_cast<uint32_t>(checksum);
  for (;;) {
    const size_t pairs = std::min(room - scan.decoded, (input.size() - scan.used) / 2);
    const size_t i = scalarPairLoop(input.data() + scan.used, pairs, output + scan.decoded, c);
    checksum = static_cast<int>(c);
    scan.used += 2 * i;
    scan.decoded += i;
    if (i == pairs && pairs > 0) {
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

}  // namespace

const DecodeKernel kScalar{"Scalar", scalarScan, scalarPairs};

}  // namespace qvn::kernel
