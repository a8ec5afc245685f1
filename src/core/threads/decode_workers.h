// Decoding on several processors: worker threads read the encoded file in
// chunks, each at its own position, and take each chunk's quiet blocks with
// the kernel, ahead of the decoder, which takes their outcomes in file order.
//
// A chunk's work cannot wait for the chunk before it: the worker guesses
// where the first block inside it starts and what the running checksum is
// there. Every field is the checksum mod 1000, and mod 1000 the next
// checksum depends on nothing but the last one mod 1000 (1000 divides
// 10000), so an ordinary block end's field gives all the kernel needs to
// check every block after it. The guess is the first ordinary block end
// from the chunk's nominal start on: "]", 1 to 9 digits of a value below
// 1000, "^", then up to a "[" no 26 and no 0, all inside the guess window.
// The chunk's input ends where the next chunk's guess starts, found in the
// same bytes by the same rule, so that where both guesses are right the
// decoding passes from one chunk straight into the next.
//
// A guess is only taken where the decoder confirms it: when its own
// decoding stands exactly at the chunk's start with the same checksum mod
// 1000 (decoder.cc). Then what the kernel took from there is what it would
// have taken in order. A wrong guess, a chunk without one, a read that
// failed or fell short: the decoder goes on in order with its own reader,
// which meets every failure where it would have met it alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/buffers.h"
#include "core/kernel/kernel.h"
#include "core/threads/hand_off.h"
#include "core/threads/output_writer.h"

class ByteSource;

// A guessed block start in `window`: the offset just after the "[" of the
// first ordinary block end there, and that end's field.
struct GuessedStart {
  size_t offset = 0;
  int field = 0;
};
std::optional<GuessedStart> guessBlockStart(std::span<const uint8_t> window);

// The bytes a guess may look at, for chunks of `chunkSize` bytes.
size_t guessWindow(size_t chunkSize);

class DecodeWorkers {
 public:
  // One chunk's outcome, as the decoder is given it.
  struct Chunk {
    bool found = false;  // whether a block start was guessed; nothing else is set if not
    int64_t start = 0;   // position of the first byte taken
    int field = 0;       // the checksum mod 1000 it was taken from
    // What the kernel took from `start` on: its `used` and `decoded` (a
    // chunk is taken in several scans, so no one `stop` is kept).
    QuietScan scan;
    int checksum = 0;                 // the kernel's running checksum after it, from `field`
    const uint8_t* output = nullptr;  // the `scan.decoded` bytes
  };

  // Decodes `source` from `position` on (inside a block, where a pair
  // starts or its end comes, and where the running checksum is `checksum`)
  // on `count` threads, in chunks of `chunkSize` bytes, with `kernel`.
  // Throws std::bad_alloc when the chunks' memory cannot be had; started()
  // is false when no thread could be started.
  DecodeWorkers(ByteSource& source, const DecodeKernel& kernel, int64_t position, int checksum,
                int count, size_t chunkSize);
  // Stops the workers (after the chunk each is in) and waits for them.
  ~DecodeWorkers();
  DecodeWorkers(const DecodeWorkers&) = delete;
  DecodeWorkers& operator=(const DecodeWorkers&) = delete;

  bool started() const { return !threads_.empty(); }

  // The next chunk in file order, once it is decoded; null past the last
  // one (the source ended, or a read failed, before its nominal start).
  const Chunk* head() QVN_EXCLUDES(handOff_);
  // Done with head(): its memory goes to a chunk further on (once every
  // chunk kept before it is released).
  void drop() QVN_EXCLUDES(handOff_);
  // Done with head(), but its bytes stay as they are, for an output that
  // writes from them, until release() is given `until` or a later
  // position. At most kMostKept chunks are kept at once: keptFull() says
  // when the next must wait for the oldest one's release. As many as the
  // output writer's ring: each kept chunk holds a piece of it or more, so a
  // chunk more would only wait for the writer.
  static constexpr size_t kMostKept = OutputWriter::kRingSize;
  void keep(int64_t until) QVN_EXCLUDES(handOff_);
  // The memory of the kept chunks whose `until` is at or before
  // `position` goes to chunks further on, oldest first.
  void release(int64_t position) QVN_EXCLUDES(handOff_);
  // The `until` of the oldest kept chunk, when as many are kept as may be.
  std::optional<int64_t> keptFull() const {
    if (kept_.size() < kMostKept) return std::nullopt;
    return kept_.front();
  }

 private:
  // One chunk's memory: what it decodes to.
  struct Slot {
    AlignedBytes output;
    Chunk chunk;
  };

  // A worker's loop; it reads each chunk into `input`, its own.
  void run(uint8_t* input) QVN_EXCLUDES(handOff_);
  // Where chunk `index` would start, but for its guess.
  int64_t nominalStartOf(uint64_t index) const {
    return position_ + static_cast<int64_t>(index * chunkSize_);
  }
  // The bytes a chunk may decode to: half of what is read for it.
  size_t outputSize() const { return (chunkSize_ + window_) / 2; }
  // Reads chunk `index` into `input` and decodes it into `slot`'s output
  // with the kernel; returns the position where the source was seen to end
  // (INT64_MAX if it was not).
  int64_t decode(uint64_t index, Slot& slot, uint8_t* input);

  ByteSource& source_;
  const DecodeKernel& kernel_;
  const int64_t position_;
  const int checksum_;
  const size_t chunkSize_;
  const size_t window_;
  // Each read lands at the same offset mod 64 as its file position.
  static constexpr size_t kLine = 64;
  // A worker reads a chunk in steps of 128 KiB, or for small chunks (the
  // tests') a quarter of one; never less than the guess window. Its buffer
  // stays in its processor's cache, where the kernel reads it. Read whole
  // (1 MiB) and then decoded, 50 MB took 1.01 to 1.12 times the processor
  // time and 1.04 to 1.21 times the wall time, in four layouts.
  size_t readStep() const { return std::max(window_, std::min(size_t{128} << 10, chunkSize_ / 4)); }
  // What a worker's buffer holds: a step, and room for the bytes of a
  // block that the step before cut.
  size_t inputSize() const { return 2 * readStep(); }
  // A slot for chunk n is slots_[n % slots_.size()]. It is a worker's from
  // the moment it takes n until it counts it in decoded_, then the
  // decoder's until it drops it, or until it releases it once kept; never
  // shared at once.
  std::vector<Slot> slots_;
  std::vector<AlignedBytes> inputs_;  // one for each worker
  // The `until` of each chunk kept, oldest first; the decoder's alone.
  std::deque<int64_t> kept_;

  HandOff handOff_;
  uint64_t next_ QVN_GUARDED_BY(handOff_) = 0;          // the next chunk a worker takes
  uint64_t dropped_ QVN_GUARDED_BY(handOff_) = 0;       // chunks the decoder is done with
  uint64_t freed_ QVN_GUARDED_BY(handOff_) = 0;         // of them, those whose memory is free
  std::vector<bool> decoded_ QVN_GUARDED_BY(handOff_);  // per slot: its chunk is ready
  int64_t end_ QVN_GUARDED_BY(handOff_) = INT64_MAX;    // no chunk starts at or past it
  bool stopping_ QVN_GUARDED_BY(handOff_) = false;
  std::vector<std::thread> threads_;
};
