#include "core/threads/decode_workers.h"

#include <algorithm>
#include <cstring>

#include "core/format.h"
#include "core/kernel/block_end.h"
#include "core/reader.h"
#include "core/threads/helper_thread.h"

std::optional<GuessedStart> guessBlockStart(std::span<const uint8_t> window) {
  const uint8_t* const begin = window.data();
  const uint8_t* const end = begin + window.size();
  for (const uint8_t* at = begin; at < end; ++at) {
    at = static_cast<const uint8_t*>(
        std::memchr(at, qvn::kBlockClose, static_cast<size_t>(end - at)));
    if (at == nullptr) break;
    const size_t offset = static_cast<size_t>(at - begin);
    const qvn::kernel::BlockEndShape shape = qvn::kernel::blockEndShape(window.subspan(offset));
    if (shape.length > 0 && shape.field < static_cast<unsigned>(qvn::kChecksumFieldModulus)) {
      return GuessedStart{offset + shape.length, static_cast<int>(shape.field)};
    }
  }
  return std::nullopt;
}

size_t guessWindow(size_t chunkSize) {
  // A few blocks of any usual layout; a sixteenth of the chunk at most, so
  // that the bytes read twice stay few.
  constexpr size_t kMostWindow = size_t{64} << 10;
  return std::clamp<size_t>(chunkSize / 16, 1, kMostWindow);
}

DecodeWorkers::DecodeWorkers(ByteSource& source, const DecodeKernel& kernel, int64_t position,
                             int checksum, int count, size_t chunkSize)
    : source_(source),
      kernel_(kernel),
      position_(position),
      checksum_(checksum),
      chunkSize_(chunkSize),
      window_(guessWindow(chunkSize)) {
  // Two chunks for each worker: one it decodes while the decoder takes
  // another; and those the decoder keeps.
  const size_t slots = 2 * static_cast<size_t>(count) + kMostKept;
  slots_.resize(slots);
  for (Slot& slot : slots_) {
    size_t out = outputSize();
    slot.output = allocateAlignedUpTo(out, out, kLine);
  }
  // Each worker reads into memory of its own, the same each time.
  inputs_.resize(static_cast<size_t>(count));
  for (AlignedBytes& input : inputs_) {
    size_t in = inputSize() + kLine;
    input = allocateAlignedUpTo(in, in, kLine);
  }
  {
    HandOff::Lock lock(handOff_);
    decoded_.assign(slots, false);
  }
  // Room for every thread first: a thread that runs cannot be left
  // unjoined by a push_back that fails for memory.
  threads_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::thread thread =
        startHelperThread([this, i] { run(inputs_[static_cast<size_t>(i)].get()); });
    if (!thread.joinable()) break;
    threads_.push_back(std::move(thread));
  }
}

DecodeWorkers::~DecodeWorkers() {
  {
    HandOff::Lock lock(handOff_);
    stopping_ = true;
    lock.changed();
  }
  for (std::thread& thread : threads_) thread.join();
}

const DecodeWorkers::Chunk* DecodeWorkers::head() {
  HandOff::Lock lock(handOff_);
  const uint64_t index = dropped_;
  const size_t slot = static_cast<size_t>(index % slots_.size());
  const int64_t nominalStart = nominalStartOf(index);
  // Decoded, or not taken and no worker will take it.
  lock.await([&]() QVN_REQUIRES(handOff_) {
    return decoded_[slot] || (index >= next_ && nominalStart >= end_);
  });
  // A worker may have taken it before the end was known; its own read has
  // made the end known now.
  if (nominalStart >= end_) return nullptr;
  return &slots_[slot].chunk;
}

void DecodeWorkers::drop() {
  keep(INT64_MIN);
  release(INT64_MIN);
}

void DecodeWorkers::keep(int64_t until) {
  HandOff::Lock lock(handOff_);
  decoded_[static_cast<size_t>(dropped_ % slots_.size())] = false;
  ++dropped_;
  kept_.push_back(until);
}

void DecodeWorkers::release(int64_t position) {
  size_t freed = 0;
  while (!kept_.empty() && kept_.front() <= position) {
    kept_.pop_front();
    ++freed;
  }
  if (freed == 0) return;
  HandOff::Lock lock(handOff_);
  freed_ += freed;
  lock.changed(freed);
}

void DecodeWorkers::run(uint8_t* input) {
  for (;;) {
    uint64_t index = 0;
    {
      HandOff::Lock lock(handOff_);
      lock.await([&]() QVN_REQUIRES(handOff_) {
        return stopping_ || (next_ < freed_ + slots_.size() && nominalStartOf(next_) < end_);
      });
      if (stopping_) return;
      index = next_++;
    }
    // The slot is this worker's alone until it is counted decoded below.
    Slot& slot = slots_[static_cast<size_t>(index % slots_.size())];
    const int64_t end = decode(index, slot, input);
    HandOff::Lock lock(handOff_);
    decoded_[static_cast<size_t>(index % slots_.size())] = true;
    end_ = std::min(end_, end);
    // Also wakes a decoder that waits for a chunk that no worker will take
    // now that the end is known.
    lock.changed();
  }
}

int64_t DecodeWorkers::decode(uint64_t index, Slot& slot, uint8_t* input) {
  const int64_t nominalStart = nominalStartOf(index);
  const size_t ask = chunkSize_ + window_;
  // Positions from here on are offsets in the chunk. `input` holds the bytes
  // read from `from` (a multiple of kLine, so that each read lands at its
  // file offset mod kLine) up to `got`.
  uint8_t* const bytes = input + static_cast<size_t>(nominalStart - 1) % kLine;
  size_t from = 0;
  size_t got = 0;
  bool ended = false;
  size_t at = 0;  // where the kernel goes on
  // The next step of reading, behind the bytes the kernel has still to
  // take; false when those bytes leave no room for it.
  auto readOn = [&] {
    const size_t want = std::min(readStep(), ask - got);
    if (got - from + want > inputSize()) {
      const size_t keep = at / kLine * kLine;
      if (got - keep + want > inputSize()) return false;
      std::memmove(bytes, bytes + (keep - from), got - keep);
      from = keep;
    }
    size_t read = 0;
    try {
      read = source_.readAt(nominalStart + static_cast<int64_t>(got), bytes + (got - from), want);
    } catch (...) {
      // The decoder's own reader meets the failure, where it is.
      read = 0;
    }
    got += read;
    if (read < want) ended = true;
    return true;
  };
  const auto theEnd = [&] { return ended ? nominalStart + static_cast<int64_t>(got) : INT64_MAX; };
  Chunk& chunk = slot.chunk;
  chunk = Chunk{};
  readOn();  // the buffer is empty: there is room
  // The first chunk starts where the decoder stands; every other one at a
  // guess.
  std::optional<GuessedStart> start = GuessedStart{0, checksum_ % qvn::kChecksumFieldModulus};
  if (index > 0) start = guessBlockStart(std::span<const uint8_t>(bytes, std::min(window_, got)));
  if (!start || got <= start->offset) return theEnd();
  chunk.found = true;
  chunk.start = nominalStart + static_cast<int64_t>(start->offset);
  chunk.field = start->field;
  chunk.checksum = start->field;
  chunk.output = slot.output.get();
  at = start->offset;
  auto scanTo = [&](size_t limit) {
    if (limit <= at) return;
    const QuietScan part = kernel_.quietScan(
        std::span<const uint8_t>(bytes + (at - from), limit - at),
        outputSize() - chunk.scan.decoded, slot.output.get() + chunk.scan.decoded, chunk.checksum);
    at += part.used;
    chunk.scan.used += part.used;
    chunk.scan.decoded += part.decoded;
  };
  // Each step is taken while it is still in this processor's cache. The
  // kernel stops where a step's bytes end and goes on from there with the
  // next, as it would have taken them at once (its runs stop only at a pair
  // or a block end); it stops short of the chunk's end, for whatever comes
  // past it is the next chunk's. Where it stopped for good, or where a
  // block end is longer than a step, the bytes it has still to take grow
  // until there is no room: the decoding in order takes over from there.
  while (!ended && got < ask) {
    scanTo(std::min(got, chunkSize_));
    if (!readOn()) return theEnd();
  }
  // Up to where the next chunk's guess starts, or all that was read.
  size_t end = got;
  if (got > chunkSize_) {
    const std::span<const uint8_t> next(bytes + (chunkSize_ - from),
                                        std::min(window_, got - chunkSize_));
    if (std::optional<GuessedStart> guess = guessBlockStart(next)) end = chunkSize_ + guess->offset;
  }
  scanTo(end);
  return theEnd();
}
