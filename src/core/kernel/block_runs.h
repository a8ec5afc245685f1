// The vector kernels' loops, written once against a small set of
// operations on sixteen letter pairs (`Ops`, one type for each instruction
// set): the pairs loop, runs of like blocks, many short blocks at a time,
// and long blocks taken whole, joined in vectorScan.
//
// Only the instruction sets' files include this header, inside their target
// region and after every other header: everything here has internal
// linkage, so that each file gets its own copies, compiled for its
// instruction set, and the linker can never give one file's copy to
// another. The headers that it needs (<cassert>, <cstdint>, <cstring>,
// <span>, <type_traits>, <utility>, kernel.h, checksum.h, tables.h and
// block_end.h) must be included before the region: their inline functions
// are shared by every file, so they must be compiled for every processor.
// It uses no function of the standard library for the same reason.
//
// An Ops type has these static members (a "group" is sixteen pairs, 32
// bytes, all of which may be read; "valid" masks have bit 2i for the high
// letter of pair i and bit 2i+1 for its low letter):
//   unsigned decode(in, out, weighted): k, how many of the group's pairs
//     from the first are valid; writes sixteen bytes to `out`, the first k
//     theirs, and sets `weighted` to the sum of 2^(15-i) v_i over those k.
//   Keep keep(pairs), uint32_t decodeKept(in, out, keep, weighted): the
//     same for a group that ends where `keep` says, whatever is valid;
//     returns the valid mask.
//   uint32_t decodeShort<N>(in, out, weighted): a group of N pairs (1 to
//     15); writes N bytes and up to 16 - N more, sets `weighted` to the
//     sum of 2^(N-1-i) v_i; returns the valid mask.
//   uint32_t wholeBlock<groups>(in, out, weights, pastBlock, valid): the
//     groups of a long block; returns the sum of their lanes times the
//     weights, and sets `valid` to the valid masks of every group taken
//     together, the letters `pastBlock` of the last one counted as valid.
//   void marks(p, opens, ends): bit i of `opens` where byte i of the 64 at
//     `p` is "[", of `ends` where it is 26 or 0 (ends may be left 0 when
//     there is none).
//   uint32_t searchEnds16(p): bit i where byte i of the 16 at `p` ends a
//     search for "[": "[", 26 or 0.
//   uint32_t lowestBit(m) (any of 0 to 63 if m is 0), unsigned countBits(m).
//   kManyShortUpTo: the longest blocks (in pairs) that shortBlocks takes,
//     where it pays.
//
// Each part is kept because the benchmark shows it pays
// (bench/decode_loop_bench.cc, BM_QuietScan; the figures in
// docs/performance.md, "What the kernels' block runs gain"):
// - the guess of like blocks (likeBlocks), on every layout: a block's end
//   is known before its letters are looked at, so the processor works on
//   several blocks at once instead of waiting for each "]";
// - the 16-byte skip of the bytes between blocks (gapBeforeBlock,
//   findBlockOpen), on text between blocks;
// - many short blocks at once (shortBlocks): the "[" of a kilobyte listed
//   first, each field compared as text with the one the encoder writes.
//   With SSE2, whose list costs more, only up to kManyShortUpTo pairs;
// - long blocks whole (longBlocks), 16 to 256 pairs: one sum of the lanes,
//   one checksum step and one check of the letters a block.
#pragma once

#ifndef QVN_KERNEL_TARGET_REGION
#error "block_runs.h belongs inside an instruction set's target region"
#endif

namespace qvn::kernel {
namespace {

// The lesser of two sizes (std::min would be instantiated in the target
// region, and so shared between the files).
constexpr size_t lesser(size_t a, size_t b) { return a < b ? a : b; }

// The pairs loop: pairs from `input`, up to `pairs` of them, until the
// first invalid one; returns how many it decoded, with `c` (below
// kHeldBelow) moved on past them, still below it.
template <class Ops>
inline size_t decodeGroups(const uint8_t* input, size_t pairs, uint8_t* output, uint64_t& c) {
  assert(c < kHeldBelow);
  size_t i = 0;
  while (i + 16 <= pairs) {
    uint32_t weighted;
    const unsigned k = Ops::decode(input + 2 * i, output + i, weighted);
    if (k < 16) {
      c = fold32(steps(c, k, weighted >> (16 - k)));
      return i + k;
    }
    // Folded only from kGroupsFoldFrom on.
    c = sixteenSteps(c, weighted);
    if (c >= kGroupsFoldFrom) c = fold32(c);
    assert(c < kGroupsFoldFrom);
    // A step that does not wait for the letters, so that the next sixteen
    // can be loaded before these are checked.
    i += 16;
  }
  // One pair at a time, folded every sixteen steps.
  for (unsigned n = 0; i < pairs; ++i) {
    const int h = kNibbles.high[input[2 * i]];
    const int l = kNibbles.low[input[2 * i + 1]];
    if ((h | l) < 0) break;
    const unsigned v = static_cast<unsigned>(h << 4 | l);
    output[i] = static_cast<uint8_t>(v);
    c = 2 * c + 256 - v;
    if (++n == 16) {
      c = fold32(c);
      n = 0;
    }
  }
  c = fold32(c);
  assert(c < kHeldBelow);
  return i;
}

// The pairs loop as a kernel's decodePairs (kernel.h), for salvage: from a
// checksum below 10000, which is below kHeldBelow, and back below 10000.
template <class Ops>
[[gnu::flatten]] size_t vectorPairs(const uint8_t* input, size_t pairs, uint8_t* output,
                                    int& checksum) {
  uint64_t c = static_cast<uint64_t>(checksum);
  const size_t decoded = decodeGroups<Ops>(input, pairs, output, c);
  checksum = static_cast<int>(c % kModulus);
  return decoded;
}

// The search for the next "[" from `p`, sixteen bytes at a time: returns
// where the "[" is, or null if a 26 or 0 comes first or `end` does.
template <class Ops>
inline const uint8_t* findBlockOpen(const uint8_t* p, const uint8_t* end) {
  for (; end - p >= 16; p += 16) {
    if (const uint32_t ends = Ops::searchEnds16(p)) {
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
template <class Ops>
inline bool gapBeforeBlock(const uint8_t* p, const uint8_t* end, size_t gap) {
  if (static_cast<size_t>(end - p) < gap + 16) return false;
  size_t i = 0;
  for (; i + 16 <= gap; i += 16) {
    if (Ops::searchEnds16(p + i) != 0) return false;
  }
  const size_t rest = gap - i;
  const uint32_t ends = Ops::searchEnds16(p + i) & ((2u << rest) - 1);
  return ends == 1u << rest && p[gap] == qvn::kBlockOpen;
}

// The layout of the blocks met so far (see kernel.h).
struct BlockLayout {
  size_t pairs = 0;
  size_t gap = 0;
  // For a gap of up to seven bytes: the gap and the "[" after it, as eight
  // bytes read at once, and the mask of those that count.
  uint64_t gapBytes = 0;
  uint64_t gapMask = 0;
  bool known = false;
};

// What stands after the pairs of a like block: the gap of `BlockLayout`,
// copied where the stores to the output cannot reach it.
struct LikeEnd {
  size_t gap;
  uint64_t gapBytes;
  uint64_t gapMask;
};

// Whether the block end at `q` starts with the field of the running value
// `c`, as written; the eight bytes at `q` must be in the input.
inline bool fieldAsWritten(const uint8_t* q, uint64_t c) {
  uint64_t word;
  std::memcpy(&word, q, sizeof word);
  return kFieldTexts.differences(word, c) == 0;
}

// The block end after a like block, at its "]", with the input ending at
// `end`: returns how many bytes it covers, through the next "[", if it is
// ordinary and its field matches `c`, or 0. It reads at most nine digits,
// the "^" and eight bytes, or searches up to `end`.
template <class Ops>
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
                        : !gapBeforeBlock<Ops>(after, end, like.gap)) {
    const uint8_t* open = findBlockOpen<Ops>(after, end);
    if (open == nullptr) return 0;
    gap = static_cast<size_t>(open - after);
  }
  if (value != c % kFieldModulus) return 0;
  return d + gap + 3;
}

// The pairs of a like block, in three ways: `decode` decodes the n pairs at
// `b` into `out`, moves the value `c` (below kHeldBelow) on past them,
// still below it, and says whether they are all valid. It may write up to
// `room` bytes, which is more than n: a block that fills the room to the
// last byte is left to the pairs loop, which stops before its end.

// A few pairs (up to four), one at a time.
template <size_t N>
struct FewPairs {
  static constexpr size_t room = N + 1;
  bool decode(const uint8_t* b, uint8_t* out, uint64_t& c) const {
    assert(c < kHeldBelow);
    const bool valid = takePairs(b, out, c);
    c = fold32(c);
    assert(c < kHeldBelow);
    return valid;
  }
  // For shortBlocks: the pairs and the field after them, `c` (below
  // kShortBelow) left unfolded; `blocksPerFold` blocks keep it inside the
  // field's domain.
  static constexpr size_t blocksPerFold = N == 0 ? 16 : kShortPairsPerFold / N;
  uint64_t take(const uint8_t* b, uint8_t* out, uint64_t c, bool& like) const {
    if constexpr (N == 1) {
      // The pair and its field in one word: the letters' distances from
      // their base letters in the low two bytes, valid when 0 to 15 (a
      // borrow between them comes only from an invalid high letter): the
      // high four bits of both bytes are checked, the low letter's too.
      uint64_t word;
      std::memcpy(&word, b, sizeof word);
      const uint64_t nibbles = word - (uint64_t{qvn::kLowBase} << 8 | qvn::kHighBase);
      const unsigned v = static_cast<unsigned>((nibbles << 4 | nibbles >> 8) & 0xFF);
      out[0] = static_cast<uint8_t>(v);
      c = 2 * c + (256 - v);
      like = ((nibbles & 0xF0F0) | kFieldTexts.differences(word >> 16, c)) == 0;
    } else {
      like = takePairs(b, out, c) && fieldAsWritten(b + 2 * N, c);
    }
    return c;
  }

 private:
  // The N pairs into `out`, each step taken into `c` unfolded; false if a
  // letter was not one (the bytes and `c` are then of no use).
  static bool takePairs(const uint8_t* b, uint8_t* out, uint64_t& c) {
    int bad = 0;
    for (size_t i = 0; i < N; ++i) {
      const int h = kNibbles.high[b[2 * i]];
      const int l = kNibbles.low[b[2 * i + 1]];
      bad |= h | l;
      const unsigned v = static_cast<unsigned>(h << 4 | l) & 0xFF;
      out[i] = static_cast<uint8_t>(v);
      c = 2 * c + (256 - v);
    }
    return bad >= 0;
  }
};

// Fewer than sixteen (N), at once.
template <class Ops, size_t N>
struct OneGroup {
  static_assert(N > 0 && N < 16);
  static constexpr size_t room = 16;
  static constexpr uint32_t letters = (uint32_t{1} << (2 * N)) - 1;
  OneGroup() : keep(Ops::keep(N)) {}
  bool decode(const uint8_t* b, uint8_t* out, uint64_t& c) const {
    uint32_t weighted;
    assert(c < kHeldBelow);
    const uint32_t valid = Ops::decodeKept(b, out, keep, weighted);
    c = fold32(steps(c, N, weighted >> (16 - N)));
    const bool ok = (valid & letters) == letters;
    // (Invalid letters may weigh anything: then the value is not used.)
    assert(!ok || c < kHeldBelow);
    return ok;
  }
  // For shortBlocks, as FewPairs::take.
  static constexpr size_t blocksPerFold = kShortPairsPerFold / N;
  uint64_t take(const uint8_t* b, uint8_t* out, uint64_t c, bool& like) const {
    uint32_t weighted;
    const uint32_t valid = Ops::template decodeShort<N>(b, out, weighted);
    c = steps(c, N, weighted);
    like = (valid & letters) == letters && fieldAsWritten(b + 2 * N, c);
    return c;
  }
  typename Ops::Keep keep;
};

// Sixteen or more, sixteen at a time.
template <class Ops>
struct Groups {
  explicit Groups(size_t pairs)
      : n(pairs),
        room(pairs / 16 * 16 + 16),
        last(pairs % 16),
        letters((uint32_t{1} << (2 * last)) - 1),
        keep(Ops::keep(last)) {}
  bool decode(const uint8_t* b, uint8_t* out, uint64_t& c) const {
    assert(c < kHeldBelow);
    unsigned valid = 0;
    size_t i = 0;
    uint32_t weighted;
    for (; i + 16 <= n; i += 16) {
      valid += Ops::decode(b + 2 * i, out + i, weighted);
      c = fold32(sixteenSteps(c, weighted));
      assert(valid < i + 16 || c < kHeldBelow);
    }
    // `weighted` weighs pair i by 2^(15-i); the last `last` pairs want
    // 2^(last-1-i).
    const uint32_t lastValid = Ops::decodeKept(b + 2 * i, out + i, keep, weighted);
    c = fold32(steps(c, static_cast<unsigned>(last), weighted >> (16 - last)));
    const bool ok = valid == i && (lastValid & letters) == letters;
    assert(!ok || c < kHeldBelow);
    return ok;
  }
  size_t n;
  size_t room;
  size_t last;
  uint32_t letters;
  typename Ops::Keep keep;
};

// Sixteen or more, in `groups` groups of sixteen (up to kMaxWholeGroups,
// the last one maybe not whole), the whole block at once. n steps take c
// to 2^n c + 256 (2^n - 1) - sum of 2^(n-1-i) v_i, so modulo 10000 the
// block takes away sum of w_i * v_i, with w_i = 2^(n-1-i) mod 10000 (below
// 2^15, a 16-bit lane), from a constant. The groups multiply-add their
// lanes with their slice of the weights into one vector of sums, which is
// added up once per block; the weights past the block are 0. The letters
// of all groups are checked together.
constexpr size_t kMaxWholeGroups = 16;
template <class Ops, size_t groups>
struct WholeBlock {
  static constexpr size_t kLanes = 16 * groups;
  explicit WholeBlock(size_t n)
      : room(n / 16 * 16 + 16),
        pastBlock(n % 16 == 0 ? 0 : ~((uint32_t{1} << (2 * (n % 16))) - 1)) {
    // The powers of two by doubling, from the last pair's 1: here faster
    // than powerOfTwo for each (each run of like blocks builds them anew).
    uint64_t w = 1;
    uint64_t weightSum = 0;
    for (size_t i = n; i-- > 0;) {
      weights[i] = static_cast<int16_t>(w);
      weightSum += w;
      w = 2 * w % kModulus;
    }
    for (size_t i = n; i < kLanes; ++i) weights[i] = 0;
    steps = w;  // 2^n mod 10000
    // 256 (2^n - 1) mod 10000, and enough times 10000 more that the sum of
    // w_i * v_i (at most 255 times that of the weights) can be taken away.
    offsets = (256 * (w + kModulus - 1)) % kModulus + kModulus * (255 * weightSum / kModulus + 1);
    assert(offsets < kWholeBlockOffsetsBelow);
  }
  bool decode(const uint8_t* b, uint8_t* out, uint64_t& c) const {
    // Each 32-bit lane of the sums takes two products of at most 255 * 9999
    // a group: sixteen groups stay below 2^27. (Lanes of invalid letters
    // hold more, but then the sum is not used.)
    assert(c < kHeldBelow);
    uint32_t valid;
    const uint32_t sum = Ops::template wholeBlock<groups>(b, out, weights, pastBlock, valid);
    const bool ok = valid == ~uint32_t{0};
    // The offsets outweigh every sum of valid letters.
    assert(!ok || sum < offsets);
    c = fold32(c * steps + offsets - sum);
    assert(!ok || c < kHeldBelow);
    return ok;
  }
  size_t room;         // more than n (see above)
  uint32_t pastBlock;  // the letters of the last group past the block
  uint64_t steps = 0;
  uint64_t offsets = 0;
  alignas(32) int16_t weights[kLanes];
};

// Takes whole like blocks, from a block's first pair on, while they are
// ordinary and fit in `room` and the input. Each block is checked in full
// before anything of it counts; the first one that is not like the others
// is left to the passes behind.
template <class Ops, class Pairs>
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
    const size_t end = likeBlockEnd<Ops>(in + used + 2 * n, in + size, next, like);
    if (end == 0) break;
    c = next;
    decoded += n;
    used += 2 * n + end;
  }
  assert(c < kHeldBelow);
  scan.used = used;
  scan.decoded = decoded;
  checksum = c;
}

// The starts of the blocks in the `windows` times 64 bytes at `p` (at most
// kPiece), for shortBlocks below, as offsets from `p`: 0, then the byte
// after each "[", up to any byte that ends a search for it; `searchEnds`
// tells whether one does. Returns how many it lists; up to a window's worth
// more of `starts` may be written. (Out of line, so that its values stay in
// registers.)
constexpr size_t kWindow = 64;
constexpr size_t kPiece = 16 * kWindow;
template <class Ops>
[[gnu::noinline, gnu::flatten]] size_t blockStarts(const uint8_t* p, size_t windows,
                                                   uint32_t* starts, bool& searchEnds) {
  size_t count = 1;
  starts[0] = 0;
  for (size_t at = 0; at < windows * kWindow; at += kWindow) {
    uint64_t opens;
    uint64_t ends;
    Ops::marks(p + at, opens, ends);
    if (ends != 0) opens &= (ends & (0 - ends)) - 1;
    const unsigned found = Ops::countBits(opens);
    uint32_t* out = starts + count;
    const uint32_t offset = static_cast<uint32_t>(at + 1);
    // Four at a time; those past the last "[" are not counted.
    for (;;) {
      for (int i = 0; i < 4; ++i) {
        out[i] = offset + Ops::lowestBit(opens);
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

// The kinds of short block.
template <class Ops, size_t n>
using ShortPairs = std::conditional_t<n <= 4, FewPairs<n>, OneGroup<Ops, n>>;

// The blocks of n pairs at `piece` + `starts`[i] for i below `blocks`, up to
// the first that is not like the others (take): returns how many it took.
// Their bytes go to `out` on, n per block, and `checksum` is kept up to
// date: below kShortBelow on the way in and out, folded every
// blocksPerFold blocks. (Out of line, so that its values stay in
// registers.)
template <class Ops, size_t n>
[[gnu::noinline, gnu::flatten]] size_t takeBlocks(const uint8_t* piece, const uint32_t* starts,
                                                  size_t blocks, uint8_t* out, uint64_t& checksum) {
  using Pairs = ShortPairs<Ops, n>;
  const Pairs pairs{};
  uint64_t c = checksum;
  assert(c < kShortBelow);
  size_t taken = 0;
  if constexpr (Pairs::blocksPerFold == 1) {
    // The fold is the one that the field's remainder needs.
    for (; taken < blocks; ++taken) {
      bool like;
      const uint64_t next = pairs.take(piece + starts[taken], out + n * taken, c, like);
      if (!like) break;
      c = shortFold(next);
      assert(c < kShortBelow);
    }
    checksum = c;
    return taken;
  }
  for (size_t foldAt = lesser(blocks, Pairs::blocksPerFold); taken < blocks;) {
    bool like;
    const uint64_t next = pairs.take(piece + starts[taken], out + n * taken, c, like);
    if (!like) break;
    c = next;
    // Unfolded for up to blocksPerFold blocks: still inside the field's
    // domain, which fieldOf also asks of the field checks on the way.
    assert(c < kFieldDomain);
    if (++taken == foldAt) {
      c = shortFold(c);
      assert(c < kShortBelow);
      foldAt = lesser(blocks, taken + Pairs::blocksPerFold);
    }
  }
  checksum = shortFold(c);
  assert(checksum < kShortBelow);
  return taken;
}

// Short like blocks (up to fifteen pairs), many at a time. Where each one
// ends is taken from a list of the "[" in the input ahead, so that no block
// waits for the one before to find its end. A block is then taken whole
// when its pairs are valid and its field reads as written: the bytes
// between its "^" and the next "[" may be any that do not end a search, and
// the list stops before the first that does. The first block that is not
// so is left to likeBlocks and the passes behind. (Out of line, for each
// kind of short block, so that its values stay in registers.)
template <class Ops, size_t n>
[[gnu::noinline, gnu::flatten]] void shortBlocks(const uint8_t* in, size_t size, size_t room,
                                                 uint8_t* output, QuietScan& scan,
                                                 uint64_t& checksum) {
  // A piece of the input at a time: the starts of the blocks in it, as
  // offsets from the piece's start, with room for a window's worth beyond.
  uint32_t starts[kPiece + kWindow + 1];
  // What one block may read from its start: its pairs, sixteen more bytes
  // for a group, and the eight bytes of its field.
  const size_t reach = 2 * n + 8 > 32 ? 2 * n + 8 : 32;
  const size_t stores = ShortPairs<Ops, n>::room;
  size_t used = scan.used;
  size_t decoded = scan.decoded;
  assert(checksum < kHeldBelow);
  uint64_t c = shortFold(checksum);
  for (;;) {
    const size_t windows = lesser(kPiece, size - used) / kWindow;
    bool searchEnds = false;
    const size_t count = blockStarts<Ops>(in + used, windows, starts, searchEnds);
    // Blocks 0 to count - 2, each from its start to the next: as many as
    // the room holds, and as read from the input.
    size_t blocks = count - 1;
    if (room - decoded < stores) {
      blocks = 0;
    } else if constexpr (n > 0) {
      blocks = lesser(blocks, (room - decoded - stores) / n + 1);
    }
    while (blocks > 0 && size - used - starts[blocks - 1] < reach) --blocks;
    const size_t taken = takeBlocks<Ops, n>(in + used, starts, blocks, output + decoded, c);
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

// shortBlocks where it pays (Ops::kManyShortUpTo).
template <class Ops, size_t n>
inline void manyShortBlocks(const uint8_t* in, size_t size, size_t room, uint8_t* output,
                            QuietScan& scan, uint64_t& checksum) {
  if constexpr (n <= Ops::kManyShortUpTo)
    shortBlocks<Ops, n>(in, size, room, output, scan, checksum);
}

// Long like blocks: whole, each with as many groups as it has, up to
// kMaxWholeGroups; longer ones sixteen pairs at a time. (Out of line, so
// that its values stay in registers.)
template <class Ops, size_t... g>
[[gnu::noinline, gnu::flatten]] void longBlocks(const uint8_t* in, size_t size, size_t room,
                                                uint8_t* output, QuietScan& scan,
                                                uint64_t& checksum, const BlockLayout& layout,
                                                std::index_sequence<g...>) {
  const size_t groups = (layout.pairs + 15) / 16;
  const bool taken =
      ((groups == g + 1 && (likeBlocks<Ops>(WholeBlock<Ops, g + 1>(layout.pairs), in, size, room,
                                            output, scan, checksum, layout),
                            true)) ||
       ...);
  if (!taken)
    likeBlocks<Ops>(Groups<Ops>(layout.pairs), in, size, room, output, scan, checksum, layout);
}

// Like blocks of any length: short ones first many at a time, and the
// rest, near the end of the input or the room, one at a time.
template <class Ops, size_t... n>
inline void likeRuns(const uint8_t* in, size_t size, size_t room, uint8_t* output, QuietScan& scan,
                     uint64_t& checksum, const BlockLayout& layout, std::index_sequence<n...>) {
  if (layout.pairs < sizeof...(n)) {
    (void)((layout.pairs == n &&
            (manyShortBlocks<Ops, n>(in, size, room, output, scan, checksum),
             likeBlocks<Ops>(ShortPairs<Ops, n>{}, in, size, room, output, scan, checksum, layout),
             true)) ||
           ...);
  } else {
    longBlocks<Ops>(in, size, room, output, scan, checksum, layout,
                    std::make_index_sequence<kMaxWholeGroups>{});
  }
}

// The kernel: the pairs loop and block ends read byte by byte, as the
// scalar kernel takes them, with runs of like blocks taken whole once a
// block has shown the layout.
template <class Ops>
[[gnu::flatten]] QuietScan vectorScan(std::span<const uint8_t> input, size_t room, uint8_t* output,
                                      int& checksum) {
  QuietScan scan;
  const uint8_t* in = input.data();
  const size_t size = input.size();
  uint64_t c = static_cast<uint64_t>(checksum);
  BlockLayout layout;
  size_t blockStart = SIZE_MAX;  // where the pairs of the current block began, if seen
  for (;;) {
    if (layout.known && scan.used == blockStart) {
      likeRuns<Ops>(in, size, room, output, scan, c, layout, std::make_index_sequence<16>{});
      blockStart = scan.used;
    }
    const size_t pairs = lesser(room - scan.decoded, (size - scan.used) / 2);
    const size_t decoded = decodeGroups<Ops>(in + scan.used, pairs, output + scan.decoded, c);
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
    const size_t end = blockEnd(input.subspan(scan.used), static_cast<int>(c % kModulus));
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
  checksum = static_cast<int>(c % kModulus);
  return scan;
}

}  // namespace
}  // namespace qvn::kernel
