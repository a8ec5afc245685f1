#include "decode/output_writer.h"

#include <algorithm>

#include "decode/helper_thread.h"
#include "shell/files.h"

namespace {
// Pieces in the ring of the writer thread: one collected, one written, and
// two more, so that neither side waits while the other is a little slow.
constexpr size_t kPiecesWithThread = 4;
}  // namespace

OutputWriter::OutputWriter(Files& files, int number, int64_t position, int64_t most,
                           const Pipeline& pipeline)
    : files_(files), number_(number), pipeline_(pipeline),
      capacity_(static_cast<size_t>(std::clamp<int64_t>(
          most, 1, static_cast<int64_t>(pipeline.largestPiece)))),
      end_(position), flushedTo_(position) {}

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
  // A piece's length is settled when its first byte comes.
  if (current_->size == 0) {
    current_->position = end_;
    limit_ = pieceLimit();
  }
  return {current_->bytes.get() + current_->size, limit_ - current_->size};
}

void OutputWriter::add(size_t count) {
  current_->size += count;
  end_ += static_cast<int64_t>(count);
  if (current_->size == limit_) handOver();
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
  flushedTo_ = end_;
}

OutputWriter::Piece* OutputWriter::takePiece() {
  std::unique_lock lock(mutex_);
  const size_t most = pipeline_.threads ? kPiecesWithThread : 1;
  if (pieces_.size() < most) {
    auto piece = std::make_unique<Piece>();
    piece->bytes.reset(new uint8_t[capacity_]);
    pieces_.push_back(std::move(piece));
    return pieces_.back().get();
  }
  // The piece written longest ago.
  wakeDecoder_.wait(lock, [this] { return !free_.empty(); });
  Piece* piece = free_.front();
  free_.pop_front();
  return piece;
}

void OutputWriter::handOver() {
  if (current_ == nullptr || current_->size == 0) return;
  // The writer thread starts with the first piece that fills up between
  // two flushes: files whose flushes come more often than that are written
  // here, at the flushes, without a thread.
  if (pipeline_.threads && !threadTried_) {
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
}

size_t OutputWriter::pieceLimit() const {
  const size_t largest = capacity_;
  if (!pipeline_.threads || flushAt_ <= end_) return largest;
  // A quarter of the way between two flushes, within the sizes given, goes
  // to the writer thread at once...
  const auto until = static_cast<size_t>(flushAt_ - end_);
  const auto between = static_cast<size_t>(flushAt_ - flushedTo_);
  const size_t piece = std::clamp(between / 4, std::min(pipeline_.smallestPiece, largest), largest);
  if (until >= 2 * piece) return piece;
  // ... but the last stretch is written here, at the flush: while it is
  // decoded, the thread writes the piece before it, so that the flush
  // seldom waits for the thread.
  return largest;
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
