#include "decode/decode_workers.h"

#include <algorithm>
#include <cstring>

#include "decode/format.h"
#include "decode/helper_thread.h"
#include "decode/kernel/block_end.h"
#include "decode/reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Copies `count` bytes to `to` past the caches where the processor can:
// `to` is read next on another processor. An ordinary store must first take
// the memory's line from the cache of the processor that last read it, and
// that was measured to make the kernel take 2.6 times as long in a worker
// (into memory that the decoder had copied from) as in the decoder (500 MB
// of 36-byte blocks). The stores need storesDone() before another thread
// may read what they wrote. (`to` is 16-byte aligned where every earlier
// run filled the scratch, as the kernel's runs do; the bytes before the
// first aligned address, if any, are copied as usual.)
void storeAround(uint8_t* to, const uint8_t* from, size_t count) {
#if defined(__SSE2__)
  size_t i = std::min(count, (16 - reinterpret_cast<uintptr_t>(to) % 16) % 16);
  std::memcpy(to, from, i);
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), bytes);
  }
  std::memcpy(to + i, from + i, count - i);
#else
  std::memcpy(to, from, count);
#endif
}

// Orders the stores of storeAround before the stores after it (the
// mutex's, which hands the bytes over).
void storesDone() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace

std::optional<GuessedStart> guessBlockStart(std::span<const uint8_t> window) {
  const uint8_t* const begin = window.data();
  const uint8_t* const end = begin + window.size();
  for (const uint8_t* at = begin; at < end; ++at) {
    at = static_cast<const uint8_t*>(std::memchr(at, qvn::kBlockClose, static_cast<size_t>(end - at)));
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
    : source_(source), kernel_(kernel), position_(position), checksum_(checksum),
      chunkSize_(chunkSize), window_(guessWindow(chunkSize)) {
  // Two chunks for each worker: one it decodes while the decoder takes
  // another; and those the decoder keeps.
  const size_t slots = 2 * static_cast<size_t>(count) + kMostKept;
  slots_.resize(slots);
  for (Slot& slot : slots_) {
    size_t out = outputSize();
    slot.output = allocateAlignedUpTo(out, out, kLine);
  }
  // Each worker reads and decodes into memory of its own, the same each
  // time (see Own).
  own_.resize(static_cast<size_t>(count));
  for (Own& own : own_) {
    size_t in = chunkSize_ + window_ + kLine;
    size_t scratch = scratchSize();
    own.input = allocateAlignedUpTo(in, in, kLine);
    own.scratch = allocateAlignedUpTo(scratch, scratch, kLine);
  }
  {
    MutexLock lock(mutex_);
    decoded_.assign(slots, false);
  }
  // Room for every thread first: a thread that runs cannot be left
  // unjoined by a push_back that fails for memory.
  threads_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::thread thread = startHelperThread([this, i] { run(own_[static_cast<size_t>(i)]); });
    if (!thread.joinable()) break;
    threads_.push_back(std::move(thread));
  }
}

DecodeWorkers::~DecodeWorkers() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  slotFreed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

const DecodeWorkers::Chunk* DecodeWorkers::head() {
  MutexLock lock(mutex_);
  const uint64_t index = dropped_;
  const size_t slot = static_cast<size_t>(index % slots_.size());
  const int64_t nominalStart = nominalStartOf(index);
  while (!decoded_[slot]) {
    // Not taken, and no worker will take it.
    if (index >= next_ && nominalStart >= end_) return nullptr;
    decoderWaits_ = true;
    lock.wait(chunkDecoded_);
    decoderWaits_ = false;
  }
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
  MutexLock lock(mutex_);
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
  {
    MutexLock lock(mutex_);
    freed_ += freed;
  }
  for (size_t i = 0; i < freed; ++i) slotFreed_.notify_one();
}

void DecodeWorkers::run(const Own& own) {
  for (;;) {
    uint64_t index = 0;
    {
      MutexLock lock(mutex_);
      for (;;) {
        if (stopping_) return;
        const int64_t nominalStart = nominalStartOf(next_);
        if (next_ < freed_ + slots_.size() && nominalStart < end_) break;
        lock.wait(slotFreed_);
      }
      index = next_++;
    }
    // The slot is this worker's alone until it is counted decoded below.
    Slot& slot = slots_[static_cast<size_t>(index % slots_.size())];
    const int64_t end = decode(index, slot, own);
    MutexLock lock(mutex_);
    decoded_[static_cast<size_t>(index % slots_.size())] = true;
    end_ = std::min(end_, end);
    // Also wakes a decoder that waits for a chunk that no worker will take
    // now that the end is known.
    if (decoderWaits_) chunkDecoded_.notify_one();
  }
}

int64_t DecodeWorkers::decode(uint64_t index, Slot& slot, const Own& own) {
  const int64_t nominalStart = nominalStartOf(index);
  const size_t ask = chunkSize_ + window_;
  uint8_t* const bytes = own.input.get() + static_cast<size_t>(nominalStart - 1) % kLine;
  size_t got = 0;
  try {
    got = source_.readAt(nominalStart, bytes, ask);
  } catch (...) {
    // The decoder's own reader meets the failure, where it is.
    got = 0;
  }
  const std::span<const uint8_t> data(bytes, got);
  Chunk& chunk = slot.chunk;
  chunk = Chunk{};
  // The first chunk starts where the decoder stands; every other one at a
  // guess.
  std::optional<GuessedStart> start = GuessedStart{0, checksum_ % qvn::kChecksumFieldModulus};
  if (index > 0) start = guessBlockStart(data.first(std::min(window_, got)));
  if (start) {
    // Up to where the next chunk's guess starts, or all that was read.
    size_t end = got;
    if (got > chunkSize_) {
      const std::span<const uint8_t> next = data.subspan(chunkSize_).first(std::min(window_, got - chunkSize_));
      if (std::optional<GuessedStart> guess = guessBlockStart(next)) end = chunkSize_ + guess->offset;
    }
    if (end > start->offset) {
      chunk.found = true;
      chunk.start = nominalStart + static_cast<int64_t>(start->offset);
      chunk.field = start->field;
      chunk.checksum = start->field;
      chunk.scan = scan(data.subspan(start->offset, end - start->offset), slot.output.get(),
                        own.scratch.get(), chunk.checksum);
      chunk.output = slot.output.get();
    }
  }
  return got < ask ? nominalStart + static_cast<int64_t>(got) : INT64_MAX;
}

QuietScan DecodeWorkers::scan(std::span<const uint8_t> input, uint8_t* output, uint8_t* scratch,
                              int& checksum) const {
  QuietScan whole;
  whole.stop = ScanStop::RoomFull;
  // A run that fills the scratch stops at a pair or a block end, and the
  // next one goes on from there, as the decoder's own runs do from one
  // output piece to the next; only the last one is shorter than the
  // scratch, so every other starts in `output` at a multiple of it, and of
  // 16.
  while (whole.stop == ScanStop::RoomFull && whole.decoded < outputSize() &&
         whole.used < input.size()) {
    const size_t room = std::min(scratchSize(), outputSize() - whole.decoded);
    const QuietScan part = kernel_.quietScan(input.subspan(whole.used), room, scratch, checksum);
    storeAround(output + whole.decoded, scratch, part.decoded);
    whole.used += part.used;
    whole.decoded += part.decoded;
    whole.stop = part.stop;
  }
  storesDone();
  return whole;
}
