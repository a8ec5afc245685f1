/*
 * Passes chunks from a helper thread to one consumer through a ring, with two counts under one
 * mutex, ready and held, deciding who may touch which chunk. run() fills a chunk and counts it
 * ready, next() moves it to held, and handBack() frees it for refilling.
 */
#include "decode/reader_thread.h"

#include "decode/helper_thread.h"
#include "decode/reader.h"

namespace {
constexpr size_t kPage = 4096;
}  // namespace

ReaderThread::ReaderThread(ByteSource& source, int64_t position, size_t chunkSize)
    : source_(source), chunkSize_(chunkSize), chunks_(kChunks), position_(position) {
  for (int i = 0; i < kChunks; ++i) {
    size_t size = kHeadRoom + kLine + chunkSize_;
    storage_.push_back(allocateAlignedUpTo(size, size, kPage));
  }
  // Started last, since run() uses the storage allocated above.
  thread_ = startHelperThread([this] { run(); });
}

ReaderThread::~ReaderThread() { stop(); }

void ReaderThread::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    if (threadWaits_) freed_.notify_one();
  }
  // A second stop(), as from the destructor, finds nothing to join.
  if (thread_.joinable()) thread_.join();
}

const ReaderThread::Chunk& ReaderThread::next() {
  MutexLock lock(mutex_);
  while (ready_ == 0) {
    readerWaits_ = true;
    lock.wait(filled_);
    readerWaits_ = false;
  }
  --ready_;
  ++held_;
  const Chunk& chunk = chunks_[static_cast<size_t>(taking_)];
  taking_ = (taking_ + 1) % kChunks;
  return chunk;
}

void ReaderThread::handBack() {
  MutexLock lock(mutex_);
  // No index is needed: chunks come back in the order taken, so filling_ reaches the oldest first.
  --held_;
  if (threadWaits_) freed_.notify_one();
}

void ReaderThread::run() {
  for (;;) {
    {
      MutexLock lock(mutex_);
      // With 3 ready and 1 held, filling_ names the held chunk, so filling now would overwrite
      // bytes in use.
      while (!stopping_ && ready_ + held_ == kChunks) {
        threadWaits_ = true;
        lock.wait(freed_);
        threadWaits_ = false;
      }
      if (stopping_) return;
    }
    // The chunk is neither ready nor held: the thread's alone until it is
    // handed over below.
    Chunk& chunk = chunks_[static_cast<size_t>(filling_)];
    const bool more = fill(chunk);
    filling_ = (filling_ + 1) % kChunks;
    MutexLock lock(mutex_);
    ++ready_;
    if (readerWaits_) filled_.notify_one();
    if (!more) return;
  }
}

bool ReaderThread::fill(Chunk& chunk) {
  // As in the reader's own reads: the system's copy is several times
  // faster when the buffer and the file offset agree mod 64.
  chunk.bytes = storage_[static_cast<size_t>(filling_)].get() + kHeadRoom +
                static_cast<size_t>(position_ - 1) % kLine;
  chunk.position = position_;
  try {
    chunk.fill = source_.readAt(position_, chunk.bytes, chunkSize_);
  } catch (...) {
    chunk.fill = 0;
    chunk.failure = std::current_exception();
  }
  // A short read is not the end; only the next read, giving nothing or throwing, is.
  chunk.last = chunk.fill == 0;
  position_ += static_cast<int64_t>(chunk.fill);
  return !chunk.last;
}
