// The decoder's fast path: a kernel takes letter pairs and ordinary block
// ends straight from bytes already read ahead, and stops before anything the
// byte-by-byte pass has to see. This header is its contract.
//
// Words used throughout src/core/kernel/:
//
// - quiet: needing nothing of the byte-by-byte pass. A quiet input is a run
//   of valid letter pairs and ordinary block ends (below); a quiet scan
//   takes the longest quiet start of its input and nothing more.
// - pair: a valid high letter ('A' to 'P') then a valid low one ('a' to
//   'p'); it decodes to one byte.
// - ordinary block end: "]", 1 to 9 digits, "^", then any bytes but 26 and
//   0, then "["; its field (the digits' value) equals the running checksum
//   mod 1000. The field "as written" is the encoder's form: the digits of
//   the value without leading zeros.
// - layout: how many pairs a block holds, and how many bytes stand between
//   its "^" and the next "[" (the gap). Files are written with one layout
//   throughout.
// - like block: a block with the layout of the block before. The vector
//   kernels guess that the next block is like the one before, so that where
//   it ends is known before its letters are looked at; the guess is then
//   checked, and only what the block really holds decides.
// - room: how many bytes the scan may still write to the output.
// - keep: the lanes of a group of sixteen pairs that belong to the block
//   (the others are cleared, whatever they hold).
// - take: to decode a block and count it. A block is taken whole, or not at
//   all: anything of it counts only once every check on it has passed.
// - reach: how many bytes from its start a block's checks may read; a
//   block is taken by the fast runs only while its reach lies inside the
//   input.
// - fold: a multiply-add that brings the running value back below a bound,
//   keeping it congruent to the checksum mod 10000 (see checksum.h).
//
// When a block is taken whole. From the first pair of a block on, a kernel
// takes the block, through the "[" of the next one, exactly when
//   1. the 2n bytes from the block start are n pairs,
//   2. byte 2n is "]",
//   3. 1 to 9 digits follow, then "^",
//   4. the digits' value equals the running checksum after the n bytes,
//      mod 1000,
//   5. the bytes after "^" up to the next "[" hold no 26 and no 0, and the
//      "[" lies inside the input,
//   6. the n bytes fit in the room.
// Where 1 fails, the pairs before the first invalid one are taken, and the
// scan stops there; where another fails, it stops at the "]" (or, for 6,
// once the room is full).
//
// Why that gives what the byte-by-byte pass gives. That pass, in a block,
// decodes pairs until a byte that is not one; at a "]" it reads the field
// and, when the field is ordinary and right, searches for the next "[",
// ending the file at a 26 or 0. On a quiet input it does nothing else: it
// writes the n bytes and moves the checksum on, as the kernel does, and
// reaches the same "[". The kernels stop before everything else (a "/", a
// wrong or unusual field, an end-of-file byte, the input's end), so the
// byte-by-byte pass sees it from the same place and with the same checksum.
// The vector kernels take like blocks several at a time and check
// conditions 1 to 6 for each; a block that fails one is given back whole
// and is taken again by the code behind, which parses it as the scalar
// kernel does. The scalar kernel is the reference: it checks 1 to 6 in the
// order of the bytes, and every other kernel must take what it takes (the
// tests and fuzz/kernel_fuzz.cc compare them).
//
// Why every loop ends. Every step of a loop either takes at least one byte
// of input (a pair, or a block end through its "[", which is at least four
// bytes) or ends the loop; an empty block ("]0^[") takes four bytes too.
// The runs of like blocks end when a block fails a check, when the input
// left is shorter than a block's reach, or when the room left is shorter
// than a block's stores. The run of short blocks goes on to the next piece
// of input only after a whole piece was taken, at least one block of it:
// a piece without a "[" ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

// One way of taking a quiet input, given to the decoder as a value: the
// scalar code that any processor runs, or code for one instruction set.
struct DecodeKernel {
  const char* name;  // "Scalar", "Sse2", "Avx2"

  // Takes pairs and ordinary block ends from `input` (from within a block,
  // at a pair) until `room` bytes are decoded into `output`, the input runs
  // out, or something else comes; `checksum` is the running checksum (0 to
  // 9999), kept up to date. A kernel may write up to 16 bytes past what it
  // decodes, but never past `room`.
  QuietScan (*quietScan)(std::span<const uint8_t> input, size_t room, uint8_t* output,
                         int& checksum);

  // The pairs loop alone, for salvage, which reads every block end itself:
  // decodes the pairs at `input` (which holds 2 `pairs` bytes at least)
  // into `output` until the first that is not a valid pair, at most `pairs`
  // of them, and returns how many it decoded; `checksum` (0 to 9999) is
  // moved on past them. It writes up to 16 bytes past what it decodes, but
  // never past `pairs`, and reads nothing past 2 `pairs` bytes.
  size_t (*decodePairs)(const uint8_t* input, size_t pairs, uint8_t* output, int& checksum);
};
