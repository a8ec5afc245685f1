#include "decode/read_ahead.h"

#include <cstring>

#include "decode/helper_thread.h"
#include "decode/reader.h"

namespace {
// Chunks in the ring: one the reader works in, one being read, and two
// read ahead.
constexpr size_t kSlots = 4;
}  // namespace

ReadAhead::ReadAhead(ByteSource& source, int64_t position, size_t chunkSize, size_t carryRoom)
    : source_(source), position_(position), chunkSize_(chunkSize), carryRoom_(carryRoom),
      slots_(kSlots) {
  thread_ = startHelperThread([this] { readerLoop(); });
}

ReadAhead::~ReadAhead() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wakeReader_.notify_one();
  thread_.join();
}

ReadAhead::Chunk ReadAhead::next(std::span<const uint8_t> carry) {
  Slot& slot = slots_[next_ % kSlots];
  {
    std::unique_lock lock(mutex_);
    if (next_ > 0 && slots_[(next_ - 1) % kSlots].fill < chunkSize_) {
      // Nothing comes after the last chunk.
      return {carry.data(), carry.size(), true};
    }
    wakeConsumer_.wait(lock, [&slot] { return slot.state == State::Full; });
    // A failed read stays where it is: it is thrown again if asked again.
    if (slot.failure) std::rethrow_exception(slot.failure);
    // The carried bytes are copied before their chunk is given back.
    if (!carry.empty()) {
      std::memcpy(slot.bytes.get() + carryRoom_ - carry.size(), carry.data(), carry.size());
    }
    if (next_ > 0) slots_[(next_ - 1) % kSlots].state = State::Empty;
    slot.state = State::Held;
    ++next_;
  }
  wakeReader_.notify_one();
  return {slot.bytes.get() + carryRoom_ - carry.size(), carry.size() + slot.fill,
          slot.fill < chunkSize_};
}

void ReadAhead::readerLoop() {
  for (size_t k = 0;; ++k) {
    Slot& slot = slots_[k % kSlots];
    {
      std::unique_lock lock(mutex_);
      wakeReader_.wait(lock, [this, &slot] { return stopping_ || slot.state == State::Empty; });
      if (stopping_) return;
    }
    // An empty slot is this thread's until it is marked full.
    size_t fill = 0;
    std::exception_ptr failure;
    try {
      if (!slot.bytes) slot.bytes.reset(new uint8_t[carryRoom_ + chunkSize_]);
      fill = source_.readAt(position_ + static_cast<int64_t>(k * chunkSize_),
                            slot.bytes.get() + carryRoom_, chunkSize_);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      slot.fill = fill;
      slot.failure = failure;
      slot.state = State::Full;
    }
    wakeConsumer_.notify_one();
    if (failure || fill < chunkSize_) return;
  }
}
