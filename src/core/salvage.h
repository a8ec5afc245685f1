// Salvage: decodes a damaged payload past its bad blocks, keeps every good
// byte in its place, and says what was lost. Its rules:
// - The blocks are read one after another, whatever stands between them; a
//   Ctrl-Z or 0 there is damage but ends nothing. "/" where a pair could
//   start ends the data, as in every other mode, unless the block after it
//   is sound, holds bytes and carries the checksum on from the field after
//   the "/": then it stood in place of a letter, and its block is damaged.
//   So is a block that a "]" closed early (a second "]" before its "^").
// - Each block's bytes are written right after the bytes before them, never
//   past the declared size. An invalid pair gives a byte 0 in its place; a
//   lone byte that is no high letter, before a pair, is left out; a letter
//   alone before a marker gives a byte 0. A block with such faults, not the
//   last one, is cut or padded with 0 to the length of a sound block beside
//   it, so that the blocks after it stay in place.
// - The running checksum c' = (2c - v + 256) mod 10000 is affine over a
//   block, and taken mod 1000 it is the same rule, so c mod 1000 is all a
//   field is ever compared with. After damage it is found again: a block's
//   field gives c mod 1000 after it, and the value carried through the
//   damaged block's bytes is kept beside it (the field may be what was
//   damaged); the blocks after keep only the candidates whose fields they
//   match. Carried through a block of three bytes or more, c mod 1000
//   depends only on c mod 125 before it, so a wrong candidate survives a
//   block with a chance of about 1 in 125.
// - A block is intact when it is sound (valid pairs, "]", a whole-number
//   field, "^") and the checksum carries through it: from a checksum known
//   from the start, through it alone; from candidates found again, through
//   it and through the next block holding bytes. Every other block is
//   damaged; runs of damaged blocks are reported as one region.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class EncodedReader;
class Files;
struct DecodeKernel;
struct Pipeline;

// A run of damaged blocks (or of damage between blocks).
struct SalvageRegion {
  int64_t encodedFirst = 0;  // 1-based, inclusive, in the encoded file
  int64_t encodedLast = 0;
  int64_t decodedFirst = 0;  // 1-based, inclusive, as placed in the output
  int64_t decodedLast = 0;   // decodedFirst - 1 when the region holds no byte
  std::string reason;        // the first fault's; the dialogue's message where one applies
};

struct SalvageResult {
  int64_t decoded = 0;        // bytes written (never more than declared)
  int64_t inDamaged = 0;      // of those, how many lie in damaged blocks
  int64_t missing = 0;        // declared bytes not written
  int64_t beyond = 0;         // decoded bytes past the declared size, left out
  int64_t regions = 0;        // damaged regions reported
  bool dataEndFound = false;  // the data end and its final field were read
  bool damaged() const { return regions > 0 || missing > 0 || beyond > 0; }
};

// Runs with `reader` just after the size field, writing to file
// `outputNumber` from position 1, at most `declaredSize` bytes, the pairs
// decoded by `kernel`'s pairs loop. Each region is given to `report` as soon
// as it is known, in file order. Failures of the files underneath are
// thrown; the content never ends it.
SalvageResult salvagePayload(EncodedReader& reader, Files& files, int outputNumber,
                             int32_t declaredSize, const DecodeKernel& kernel,
                             const Pipeline& pipeline,
                             const std::function<void(const SalvageRegion&)>& report);

// A region as its report says it: "damaged: encoded bytes A-B, decoded bytes
// X-Y: " and the reason ("none" for a side without bytes).
std::string describeRegion(const SalvageRegion& region);
// The summary: bytes decoded, how many in damaged blocks, declared bytes
// missing, and bytes left out past the declared size.
std::string describeResult(const SalvageResult& result);
