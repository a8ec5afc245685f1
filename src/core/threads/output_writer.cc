#include "core/threads/output_writer.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <new>

#include "core/buffers.h"
#include "core/threads/helper_thread.h"
#include "files/files.h"
#include "terminal/signals.h"

namespace {

// The smallest piece the writer makes do with when memory is short.
constexpr size_t kLeastPiece = 4096;
// How often the decoding thread, waiting for the writer thread, looks for
// an ending signal.
constexpr std::chrono::milliseconds kStopPoll{50};

// The signal that interrupts the writer thread's write. It has a handler
// that does nothing, installed without SA_RESTART, so the write returns
// EINTR (with it, a write that has taken nothing yet, to a full pipe, would
// start again and wait on); only the writer thread unblocks it. Its default action is to be
// ignored, so one from outside does no harm, and it is not queued: sent at
// every poll, it is pending at most once.
int interruptSignal() { return SIGURG; }

void onInterrupt(int) {}

void installInterruptHandler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(interruptSignal(), &action, nullptr) == 0;
  }();
  (void)installed;
}

// An interrupted write gives up once the ending signal is told.
class Interrupted : public OutputSink::Interruption {
 public:
  explicit Interrupted(const std::atomic<bool>& flag) : flag_(flag) {}
  bool givesUp() const override { return flag_.load(std::memory_order_acquire); }

 private:
  const std::atomic<bool>& flag_;
};

}  // namespace

OutputWriter::OutputWriter(Files& files, int number, int64_t position, int64_t most,
                           const Pipeline& pipeline)
    : files_(files),
      number_(number),
      sink_(files.sink(number)),
      capacity_(
          static_cast<size_t>(std::clamp<int64_t>(most, 1, static_cast<int64_t>(pipeline.piece)))),
      end_(position),
      writtenTo_(position),
      doneTo_(position) {
  const bool threaded = pipeline.writerThread && most >= pipeline.threadFrom;
  // Under a tight memory limit the first piece may be smaller than asked
  // for, and the ring may hold fewer pieces: with one piece the writer
  // thread and the decoding take turns.
  size_t bytes = capacity_ + kAlignment - 1;
  ring_[0].storage = allocateUpTo(bytes, std::min(bytes, kLeastPiece));
  capacity_ = bytes - (kAlignment - 1);
  ringSize_ = 1;
  if (!threaded) return;
  // The thread first: the other pieces are of use only with it.
  installInterruptHandler();
  writer_ = startHelperThread([this] { writerLoop(); });
  if (!writer_.joinable()) return;
  for (; ringSize_ < kRingSize; ++ringSize_) {
    ring_[ringSize_].storage.reset(new (std::nothrow) uint8_t[bytes]);
    if (!ring_[ringSize_].storage) break;
  }
}

OutputWriter::~OutputWriter() {
  try {
    if (!failure_) flush();
  } catch (...) {
    // Kept for no one: see the header.
  }
  if (writer_.joinable()) {
    {
      HandOff::Lock lock(handOff_);
      stopping_ = true;
      lock.changed();
    }
    writer_.join();
  }
}

std::span<uint8_t> OutputWriter::room() {
  if (current_ == nullptr) current_ = &takePiece();
  if (current_->size == 0) {
    current_->position = end_;
    const auto address = reinterpret_cast<uintptr_t>(current_->storage.get());
    const auto offset = static_cast<uint64_t>(end_ - 1);
    current_->start = current_->storage.get() + (offset - address) % kAlignment;
    current_->bytes = current_->start;
  }
  return {current_->start + current_->size, capacity_ - current_->size};
}

void OutputWriter::add(size_t count) {
  current_->size += count;
  end_ += static_cast<int64_t>(count);
  if (current_->size == capacity_) endPiece();
}

void OutputWriter::lend(const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  endPiece();
  // A piece taken for collecting but still empty takes the lent bytes.
  if (current_ == nullptr) current_ = &takePiece();
  current_->position = end_;
  current_->bytes = bytes;
  current_->size = count;
  end_ += static_cast<int64_t>(count);
  endPiece();
}

void OutputWriter::put(uint8_t byte) {
  room()[0] = byte;
  add(1);
}

template <class Ready>
void OutputWriter::awaitWriter(HandOff::Lock& lock, Ready ready) {
  while (!lock.awaitFor(ready, kStopPoll)) {
    if (stopRequested()) {
      // Told again at every poll: a signal that comes just before the write
      // begins interrupts nothing.
      interrupted_.store(true, std::memory_order_release);
      pthread_kill(writer_.native_handle(), interruptSignal());
    }
  }
}

OutputWriter::Piece& OutputWriter::takePiece() {
  if (failure_) std::rethrow_exception(failure_);
  Piece& piece = ring_[taken_ % ringSize_];
  if (writer_.joinable()) {
    HandOff::Lock lock(handOff_);
    // The piece is free once the writer thread is done with the one that
    // used it a ring ago.
    awaitWriter(lock,
                [&]() QVN_REQUIRES(handOff_) { return taken_ - done_ < ringSize_ || error_ != 0; });
    if (error_ != 0) fail(error_);
  }
  ++taken_;
  piece.size = 0;
  return piece;
}

void OutputWriter::endPiece() {
  if (current_ == nullptr || current_->size == 0) return;
  Piece& piece = *current_;
  current_ = nullptr;
  if (!writer_.joinable()) {
    writeHere(piece);
    return;
  }
  int error;
  {
    HandOff::Lock lock(handOff_);
    ++handed_;
    error = error_;
    lock.changed();
  }
  if (error != 0) fail(error);
}

void OutputWriter::flush() {
  if (failure_) std::rethrow_exception(failure_);
  if (writer_.joinable()) {
    endPiece();
    waitForWriter();
  } else if (current_ != nullptr && current_->size > 0) {
    Piece& piece = *current_;
    current_ = nullptr;
    writeHere(piece);
  }
}

void OutputWriter::writeHere(Piece& piece) {
  const int error =
      sink_.write(piece.position, piece.bytes, piece.size, OutputSink::endingSignal());
  if (error != 0) fail(error);
  writtenTo_.store(piece.position + static_cast<int64_t>(piece.size), std::memory_order_release);
  doneTo_.store(piece.position + static_cast<int64_t>(piece.size), std::memory_order_release);
  piece.size = 0;
}

void OutputWriter::fail(int error) {
  if (!failure_) {
    try {
      files_.failWrite(number_, error);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  std::rethrow_exception(failure_);
}

void OutputWriter::waitForWriter() {
  int error;
  {
    HandOff::Lock lock(handOff_);
    awaitWriter(lock, [&]() QVN_REQUIRES(handOff_) { return done_ == handed_; });
    error = error_;
  }
  if (error != 0) fail(error);
}

void OutputWriter::waitUntilDone(int64_t position) {
  if (failure_) std::rethrow_exception(failure_);
  if (!writer_.joinable()) return;
  int error;
  {
    HandOff::Lock lock(handOff_);
    awaitWriter(lock,
                [&]() QVN_REQUIRES(handOff_) { return doneTo() >= position || done_ == handed_; });
    error = error_;
  }
  if (error != 0) fail(error);
}

void OutputWriter::writerLoop() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, interruptSignal());
  pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  const Interrupted interrupted(interrupted_);
  for (;;) {
    Piece* piece;
    bool skip;
    {
      HandOff::Lock lock(handOff_);
      lock.await([&]() QVN_REQUIRES(handOff_) { return done_ < handed_ || stopping_; });
      if (done_ == handed_) return;
      piece = &ring_[done_ % ringSize_];
      // After a failed write nothing more is written.
      skip = error_ != 0;
    }
    const int error =
        skip ? 0 : sink_.write(piece->position, piece->bytes, piece->size, interrupted);
    if (!skip && error == 0) {
      writtenTo_.store(piece->position + static_cast<int64_t>(piece->size),
                       std::memory_order_release);
    }
    doneTo_.store(piece->position + static_cast<int64_t>(piece->size), std::memory_order_release);
    {
      HandOff::Lock lock(handOff_);
      if (error != 0) error_ = error;
      ++done_;
      lock.changed();
    }
  }
}
