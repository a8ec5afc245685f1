#include "decode/output_writer.h"

#include <algorithm>
#include <new>

#include "decode/buffers.h"
#include "decode/helper_thread.h"
#include "shell/files.h"

namespace {
// Pieces in the ring of the writer thread: one collected, one written, and
// two more, so that neither side waits while the other is a little slow.
constexpr size_t kPiecesWithThread = 4;
// The smallest piece the writer makes do with when memory is short.
constexpr size_t kLeastPiece = 4096;
}  // namespace

OutputWriter::OutputWriter(Files& files, int number, int64_t position, int64_t most,
                           const Pipeline& pipeline)
    : files_(files), number_(number), threaded_(pipeline.threads && most >= pipeline.threadFrom),
      capacity_(static_cast<size_t>(
          std::clamp<int64_t>(most, 1, static_cast<int64_t>(pipeline.piece)))),
      ringSize_(threaded_ ? kPiecesWithThread : 1), end_(position), writtenTo_(position) {}

OutputWriter::~OutputWriter() {
  try {
    if (writer_.joinable()) waitForWriter();
    if (!failure_ && current_ != nullptr && current_->size > 0) write(*current_);
  } catch (...) {
    // Kept for no one: see the header.
  }
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wakeWriter_.notify_one();
    writer_.join();
  }
}

std::span<uint8_t> OutputWriter::room() {
  if (current_ == nullptr) {
    current_ = takePiece();
    current_->size = 0;
  }
  if (current_->size == 0) current_->position = end_;
  return {current_->bytes.get() + current_->size, capacity_ - current_->size};
}

void OutputWriter::add(size_t count) {
  current_->size += count;
  end_ += static_cast<int64_t>(count);
  if (current_->size == capacity_) endPiece();
}

void OutputWriter::put(uint8_t byte) {
  room()[0] = byte;
  add(1);
}

void OutputWriter::flush() {
  if (writer_.joinable()) waitForWriter();
  if (failure_) std::rethrow_exception(failure_);
  if (current_ != nullptr && current_->size > 0) {
    write(*current_);
    current_->size = 0;
  }
}

// Under a tight memory limit the first piece may be smaller than asked
// for, and the ring may hold fewer pieces: with one piece the writer thread
// and the decoding take turns.
OutputWriter::Piece* OutputWriter::takePiece() {
  std::unique_lock lock(mutex_);
  if (pieces_.size() < ringSize_) {
    try {
      auto piece = std::make_unique<Piece>();
      piece->bytes = pieces_.empty() ? allocateUpTo(capacity_, std::min(capacity_, kLeastPiece))
                                     : std::unique_ptr<uint8_t[]>(new uint8_t[capacity_]);
      pieces_.push_back(std::move(piece));
      return pieces_.back().get();
    } catch (const std::bad_alloc&) {
      if (pieces_.empty()) throw;
      ringSize_ = pieces_.size();
    }
  }
  if (!writer_.joinable()) return pieces_.front().get();
  // The piece written longest ago.
  wakeDecoder_.wait(lock, [this] { return !free_.empty(); });
  Piece* piece = free_.front();
  free_.pop_front();
  return piece;
}

void OutputWriter::endPiece() {
  if (current_ == nullptr || current_->size == 0) return;
  if (threaded_ && !threadTried_) {
    threadTried_ = true;
    writer_ = startHelperThread([this] { writerLoop(); });
  }
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(current_);
    }
    wakeWriter_.notify_one();
    current_ = nullptr;
    return;
  }
  write(*current_);
  current_->size = 0;
}

void OutputWriter::write(const Piece& piece) {
  try {
    files_.writeAt(number_, piece.position, piece.bytes.get(), piece.size);
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
  writtenTo_.store(piece.position + static_cast<int64_t>(piece.size), std::memory_order_release);
}

void OutputWriter::waitForWriter() {
  std::unique_lock lock(mutex_);
  wakeDecoder_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void OutputWriter::writerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wakeWriter_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;
    Piece* piece = queue_.front();
    queue_.pop_front();
    writing_ = true;
    // After a failed write nothing more is written: the file holds what the
    // file system took up to the failure, as it would without the thread.
    const bool skip = static_cast<bool>(failure_);
    lock.unlock();
    std::exception_ptr failure;
    if (!skip) {
      try {
        files_.writeAt(number_, piece->position, piece->bytes.get(), piece->size);
        writtenTo_.store(piece->position + static_cast<int64_t>(piece->size),
                         std::memory_order_release);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    lock.lock();
    if (failure) failure_ = failure;
    free_.push_back(piece);
    writing_ = false;
    wakeDecoder_.notify_one();
  }
}
