// The decoder's way to the output file. Decoded bytes are collected in
// pieces and written a piece at a time: by a writer thread of their own when
// the pipeline has threads and the file is large enough, so that writing
// runs beside decoding, or at once.
//
// The rules that keep the file and the screen honest:
// - Pieces are written in order, each once. writtenTo() says how far the
//   file holds every byte, so that what the screen shows waits for the file.
// - The first write that fails is the last one: nothing after it is written,
//   so the file holds what it would hold had every byte been written as it
//   was decoded. The failure is thrown on the decoding thread at the next
//   hand-over (endPiece(), room() for a new piece, lend(), waitUntilDone(),
//   flush()), so the decoding
//   stops there; flush() throws it every time after.
// - The decoder flushes before it prints, waits for anything or ends.
//
// The writer thread owns nothing but its writes: it writes through an
// OutputSink (a descriptor), never through the Files table, and the table's
// failure is made on the decoding thread. The thread is started in the
// constructor and joined in the destructor. While the decoding thread waits
// for it, an ending signal interrupts a write that a stream does not take.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <thread>

#include "core/pipeline.h"
#include "core/threads/hand_off.h"
#include "files/output_sink.h"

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

  // Adds `count` decoded bytes that are already in memory of the caller's
  // as a piece of their own, written from there: the caller keeps them as
  // they are until doneTo() has passed them (or the writer is flushed or
  // gone).
  void lend(const uint8_t* bytes, size_t count);
  // The writer is done with every byte before this position: written, or
  // passed over after a failed write.
  int64_t doneTo() const { return doneTo_.load(std::memory_order_acquire); }
  // Waits until doneTo() has passed `position`, the end of bytes lent (a
  // lent piece is handed over at once); a write that failed is thrown here.
  void waitUntilDone(int64_t position);

  // Hands over the piece being collected, however short: the next byte
  // starts a new one. The decoder ends a piece where the progress line
  // changes, so that the line is drawn once the piece before it is written.
  void endPiece();
  // Every byte before this position is in the file. After a failed write it
  // stays where that piece begins.
  int64_t writtenTo() const { return writtenTo_.load(std::memory_order_acquire); }

  // Writes everything added so far and waits until it is written; a write
  // that failed (now or on the writer thread) is thrown here, and then on
  // every later flush.
  void flush();

  // The pieces in the ring, handed to the writer thread at most at once.
  static constexpr size_t kRingSize = 4;

 private:
  // One fixed piece of the ring. Its bytes start where their address and
  // their file offset agree mod 64: the kernel copies such a buffer several
  // times faster than one that is off by a few bytes.
  struct Piece {
    std::unique_ptr<uint8_t[]> storage;  // capacity_ + kAlignment - 1 bytes
    uint8_t* start = nullptr;            // where the bytes are collected in `storage`
    const uint8_t* bytes = nullptr;      // what is written: `start`, or lent bytes
    size_t size = 0;
    int64_t position = 0;  // of bytes[0] in the file
  };
  static constexpr size_t kAlignment = 64;

  // The piece to collect in next, waited for until the writer thread is
  // done with it.
  Piece& takePiece();
  // Writes a piece on this thread.
  void writeHere(Piece& piece);
  // Throws the failure of the write that failed with `error`, made once.
  [[noreturn]] void fail(int error);
  // Waits until the writer thread is done with every piece handed to it,
  // and throws the failure of a write that failed.
  void waitForWriter() QVN_EXCLUDES(handOff_);
  // Awaits `ready` on the decoding thread; an ending signal meanwhile
  // interrupts the writer thread's write, which a stream that takes nothing
  // would never end.
  template <class Ready>
  void awaitWriter(HandOff::Lock& lock, Ready ready) QVN_REQUIRES(handOff_);
  void writerLoop() QVN_EXCLUDES(handOff_);

  Files& files_;
  const int number_;
  const OutputSink sink_;
  size_t capacity_;  // of each piece
  // Pieces allocated: fewer when memory is short. Set before the first
  // hand-over, which handOff_ orders before the writer thread reads it.
  size_t ringSize_ = 0;
  std::array<Piece, kRingSize> ring_;
  Piece* current_ = nullptr;    // the piece being collected
  uint64_t taken_ = 0;          // pieces taken for collecting so far
  int64_t end_;                 // the position after the last byte added
  std::exception_ptr failure_;  // the failure thrown, once made
  std::atomic<int64_t> writtenTo_;
  std::atomic<int64_t> doneTo_;

  // The ending signal, told to the writer thread: a stream's write it
  // interrupts gives up.
  std::atomic<bool> interrupted_{false};

  // Shared with the writer thread. The decoding thread fills ring piece
  // n % ringSize_ for the nth piece and hands it over by counting it in
  // handed_; the writer thread writes the pieces in order and counts them in
  // done_. A piece is the decoding thread's while it is not handed over or
  // once it is done, the writer thread's in between.
  HandOff handOff_;
  uint64_t handed_ QVN_GUARDED_BY(handOff_) = 0;
  uint64_t done_ QVN_GUARDED_BY(handOff_) = 0;
  int error_ QVN_GUARDED_BY(handOff_) = 0;  // of the first failed write; none after it
  bool stopping_ QVN_GUARDED_BY(handOff_) = false;
  std::thread writer_;  // not joinable: the decoding thread writes
};
