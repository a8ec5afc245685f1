// A byte source over bytes held in memory, for tests of the reader and of
// the code that reads through it. Remembers every read it was asked for.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/reader.h"

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}

  // Up to `count` bytes from 1-based `position`; none before 1 or past the end.
  // From `unreadableFrom` on, if set, reading fails as on a failing medium: a
  // read that reaches that position stops short before it, and one that
  // starts there throws a RuntimeFailure.
  size_t readAt(int64_t position, uint8_t* buffer, size_t count) override;
  std::optional<int64_t> unreadableFrom;

  struct Read {
    int64_t position;
    size_t count;
    bool operator==(const Read&) const = default;
  };
  // Every readAt call, in order. Reads on several threads at once (the
  // decoding workers') are recorded one at a time.
  std::vector<Read> reads;

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::mutex readsMutex_;
};
