// The decoder's way to the output file. Decoded bytes are collected in
// pieces and handed to the file services a piece at a time: by a writer
// thread of their own when the pipeline has threads and the file is large
// enough, so that writing runs beside decoding, or at once. writtenTo() says
// how far the file holds every byte, so that what the screen shows waits for
// the file; flush() waits until every byte added so far is written and
// throws the failure of a write that failed. The decoder flushes before it
// prints, waits for anything or ends, so a failed write is reported where it
// would be if every byte were written as it is decoded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "decode/pipeline.h"

class Files;

class OutputWriter {
 public:
  // Writes to file `number` from `position` on, at most `most` bytes (the
  // pieces are no larger: a small file needs only small buffers).
  OutputWriter(Files& files, int number, int64_t position, int64_t most, const Pipeline& pipeline);
  // Writes what was added and not yet written, unless a write failed, and
  // ends the writer thread. Nothing is reported from here: the decoder
  // flushes before every ending it knows of, and the other endings are
  // reported as they are, with the same bytes in the file.
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Where the next decoded bytes go: room for at least one.
  std::span<uint8_t> room();
  // The first `count` bytes of room() hold decoded bytes. A piece that is
  // full is handed over.
  void add(size_t count);
  void put(uint8_t byte);
  // The position of the byte after the last one added.
  int64_t endPosition() const { return end_; }

  // Hands over the piece being collected, however short: the next byte
  // starts a new one. The decoder ends a piece where the progress line
  // changes, so that the line is drawn once the piece before it is written.
  void endPiece();
  // Every byte before this position is in the file. Pieces are written in
  // order; after a failed write it stays where that piece begins.
  int64_t writtenTo() const { return writtenTo_.load(std::memory_order_acquire); }

  // Writes everything added so far and waits until it is written; a write
  // that failed (now or on the writer thread) is thrown here, and then on
  // every later flush.
  void flush();

 private:
  struct Piece {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    int64_t position = 0;  // of bytes[0] in the file
  };

  // The piece to collect in next: allocated, or the one written longest
  // ago, waited for if need be.
  Piece* takePiece();
  // Writes a piece in this thread; a failure is kept and thrown.
  void write(const Piece& piece);
  // Waits until the writer thread has written every piece handed to it.
  void waitForWriter();
  void writerLoop();

  Files& files_;
  const int number_;
  const bool threaded_;        // whether a writer thread is to write
  size_t capacity_;            // of each piece, fixed by the first one
  size_t ringSize_;            // the most pieces, fewer when memory is short
  int64_t end_;                // the position after the last byte added
  Piece* current_ = nullptr;   // the piece being collected
  std::vector<std::unique_ptr<Piece>> pieces_;
  std::atomic<int64_t> writtenTo_;

  // Shared with the writer thread, under `mutex_`.
  std::mutex mutex_;
  std::condition_variable wakeWriter_;
  std::condition_variable wakeDecoder_;
  std::deque<Piece*> queue_;  // handed over, not yet written
  std::deque<Piece*> free_;  // written, oldest first
  bool writing_ = false;      // the writer thread holds a piece
  bool stopping_ = false;
  std::exception_ptr failure_;
  bool threadTried_ = false;  // whether a writer thread was asked for
  std::thread writer_;
};
