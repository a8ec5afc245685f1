// The reader thread: reads the encoded file ahead of the decoding, on a
// thread of its own, into a ring of a few large page-aligned chunks, which
// the encoded file reader takes in file order. Each chunk has head room
// before its bytes, where the reader puts the few bytes of the chunk before
// that it has not used yet, so that they and the new ones lie in one run.
//
// The thread reads until the source ends or a read fails; the end, or the
// failure with its exception, is the last chunk it hands over, and the
// reader meets it where it would have met it reading on its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "decode/buffers.h"
#include "decode/mutex.h"

class ByteSource;

class ReaderThread {
 public:
  // Bytes of head room before each chunk's bytes: the most that a chunk
  // can carry over from the one before.
  static constexpr size_t kHeadRoom = 4096;
  // Chunks in the ring: one held by the reader, the others being filled.
  static constexpr int kChunks = 4;

  // One chunk of the ring, as the reader is given it. Past the last chunk
  // with bytes comes one with none, that says how the source ended.
  struct Chunk {
    uint8_t* bytes = nullptr;  // `kHeadRoom` bytes of head room lie before
    size_t fill = 0;
    int64_t position = 0;  // of bytes[0] in the source
    bool last = false;  // no bytes; `failure` empty at the end of the source
    std::exception_ptr failure;  // what the read at `position` threw
  };

  // Reads `source` from `position` on, `chunkSize` bytes at a time, on a
  // thread started with every signal blocked. Throws std::bad_alloc when
  // the ring cannot be had; started() is false when no thread could be.
  ReaderThread(ByteSource& source, int64_t position, size_t chunkSize);
  // Stops the thread (after the read it is in, if any) and waits for it.
  ~ReaderThread();
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;

  bool started() const { return thread_.joinable(); }
  // The next chunk in file order, once it is filled. Not called again
  // after a last chunk.
  const Chunk& next() EXCLUDES(mutex_);
  // Gives the oldest chunk taken back to the thread: the reader holds at
  // most two, the one it reads and, while it carries bytes over, the one
  // before.
  void handBack() EXCLUDES(mutex_);
  // Stops and joins the thread; the chunk given last stays readable.
  void stop() EXCLUDES(mutex_);

 private:
  void run() EXCLUDES(mutex_);
  // Reads one chunk at `position_`; false once it was the last.
  bool fill(Chunk& chunk);

  ByteSource& source_;
  const size_t chunkSize_;
  // Every chunk's memory: head room, then up to 63 bytes so that a read
  // lands at its file offset mod 64, then the chunk's bytes.
  static constexpr size_t kLine = 64;
  std::vector<AlignedBytes> storage_;
  // A chunk is the thread's while it fills it, then the reader's from the
  // hand-over under mutex_ until it hands it back: never shared at once.
  std::vector<Chunk> chunks_;
  int64_t position_;  // the thread's: where its next read starts
  int filling_ = 0;  // the thread's: the chunk it fills next
  int taking_ = 0;  // the reader's: the chunk it takes next

  Mutex mutex_;
  // Chunks filled and not yet taken, and chunks that the reader holds.
  int ready_ GUARDED_BY(mutex_) = 0;
  int held_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  // A side that must wait says so, and only then is it woken.
  bool readerWaits_ GUARDED_BY(mutex_) = false;
  bool threadWaits_ GUARDED_BY(mutex_) = false;
  std::condition_variable filled_;
  std::condition_variable freed_;
  std::thread thread_;
};
