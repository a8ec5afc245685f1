// Every kernel against the scalar one on runs of like blocks, mutated. The
// input chooses the layout (pairs a block, the gap between blocks), how
// many blocks, the payload, the room and the starting checksum, and a few
// changes to the text; or, now and then, it is the text itself. Each
// kernel must take exactly what the scalar kernel takes, and the input and
// the room are copied to buffers of their exact size, so that a read or a
// write past them is caught by AddressSanitizer. Salvage's pairs loop
// (decodePairs) is compared on the same text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/kernel/select.h"
#include "support/qvn_encoder.h"

namespace {

#define require(condition)                                         \
  do {                                                             \
    if (!(condition)) {                                            \
      std::fprintf(stderr, "kernel_fuzz: %s fails\n", #condition); \
      std::abort();                                                \
    }                                                              \
  } while (0)

// Reads the fuzzer's input from the front, 0 once it is used up.
struct Bytes {
  const uint8_t* data;
  size_t size;
  uint8_t next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  size_t next16() { return next() | size_t{next()} << 8; }
};

const char* const kGaps[] = {"\r\n",
                             "",
                             "\n",
                             " junk\r\n",
                             "sixteen bytes..\n",
                             "\r\nA line of ordinary text between two blocks of the file.\r\n"};

// Like blocks as the encoder writes them, from the running checksum
// `checksum` on: `pairs` of the payload's bytes (used in turn) a block,
// each ended by its field and the gap, up to the "[" of the next.
std::string likeBlocks(size_t pairs, const std::string& gap, size_t blocks, const uint8_t* payload,
                       size_t payloadSize, int checksum) {
  std::string text;
  size_t at = 0;
  for (size_t block = 0; block < blocks; ++block) {
    for (size_t i = 0; i < pairs; ++i) {
      const uint8_t b =
          payloadSize == 0 ? static_cast<uint8_t>(i * 37 + block) : payload[at++ % payloadSize];
      text += letterPair(b);
      checksum = qvn::nextChecksum(checksum, b);
    }
    text += "]" + std::to_string(checksum % 1000) + "^" + gap + "[";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  const uint8_t shape = in.next();
  const uint8_t length = in.next();
  // Mostly short blocks, where the kernels take many at once; long ones up
  // to 255 pairs otherwise.
  const size_t pairs = shape & 0x80 ? length : length % 18;
  const size_t blocks = 1 + in.next() % 64;
  const size_t room = shape & 0x40 ? in.next16() : 64 * 1024;
  const int startChecksum = static_cast<int>(in.next16() % 10000);
  const unsigned changes = in.next() % 5;
  // Where the input ends: 0 after the last block's "[", k after the "[" k
  // blocks before it, as a read-ahead may end.
  const size_t blocksCut = in.next() % 4;
  std::string text;
  if ((shape & 0x38) == 0x38) {
    // The rest of the input is the text.
    text.assign(reinterpret_cast<const char*>(in.data), in.size);
  } else {
    std::string gap = kGaps[(shape & 0x38) >> 3 < 6 ? (shape & 0x38) >> 3 : 0];
    if (shape & 0x04) gap += std::string(in.next() % 80, '-');
    // The changes come after the payload, from the end of the input.
    const size_t changeBytes = std::min<size_t>(in.size, 3 * changes);
    text = likeBlocks(pairs, gap, blocks, in.data, in.size - changeBytes, startChecksum);
    for (size_t cut = 0; cut < blocksCut && text.size() > 1; ++cut) {
      text.resize(text.rfind('[', text.size() - 2) + 1);  // none: empty
    }
    Bytes change{in.data + in.size - changeBytes, changeBytes};
    const char kBytes[] = {'@', 'Q', 'q', ' ', '\n', 0,   26,  ']',
                           '/', '[', '^', '0', '9',  'A', 'a', '1'};
    for (unsigned c = 0; c < changes && !text.empty(); ++c) {
      // Anywhere, or (the top bit set) in the last 128 bytes, where the
      // input's end cuts the search for the next "[".
      const size_t where = change.next16();
      const size_t at = where & 0x8000 ? text.size() - 1 - std::min(text.size() - 1, where % 128)
                                       : where % text.size();
      const uint8_t what = change.next();
      switch (what >> 6) {
        case 0: text[at] = kBytes[what % sizeof kBytes]; break;
        case 1: text.insert(at, 1, kBytes[what % sizeof kBytes]); break;
        case 2: text.erase(at, 1); break;
        default:
          text.resize(at);  // the input ends anywhere
          break;
      }
    }
  }

  // Exact sizes: anything read or written past them is caught.
  std::vector<uint8_t> input(text.begin(), text.end());
  const std::span<const uint8_t> span(input.data(), input.size());
  std::vector<uint8_t> expected(room);
  int expectedChecksum = startChecksum;
  const QuietScan reference =
      scalarKernel().quietScan(span, room, expected.data(), expectedChecksum);
  require(reference.used <= input.size() && reference.decoded <= room);
  for (const DecodeKernel* kernel : availableKernels()) {
    std::vector<uint8_t> got(room);
    int checksum = startChecksum;
    const QuietScan scan = kernel->quietScan(span, room, got.data(), checksum);
    require(scan.used == reference.used);
    require(scan.decoded == reference.decoded);
    require(scan.stop == reference.stop);
    require(checksum == expectedChecksum);
    require(
        std::equal(got.begin(), got.begin() + static_cast<long>(scan.decoded), expected.begin()));
  }

  // Salvage's pairs loop on the same text, given at most `room` pairs, with
  // output of exactly that size.
  const size_t pairsGiven = std::min(input.size() / 2, room);
  std::vector<uint8_t> expectedPairs(pairsGiven);
  int expectedPairsChecksum = startChecksum;
  const size_t referencePairs = scalarKernel().decodePairs(
      input.data(), pairsGiven, expectedPairs.data(), expectedPairsChecksum);
  require(referencePairs <= pairsGiven && expectedPairsChecksum >= 0 &&
          expectedPairsChecksum < 10000);
  for (const DecodeKernel* kernel : availableKernels()) {
    std::vector<uint8_t> got(pairsGiven);
    int checksum = startChecksum;
    require(kernel->decodePairs(input.data(), pairsGiven, got.data(), checksum) == referencePairs);
    require(checksum == expectedPairsChecksum);
    require(std::equal(got.begin(), got.begin() + static_cast<long>(referencePairs),
                       expectedPairs.begin()));
  }
  return 0;
}
