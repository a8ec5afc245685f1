// The encoded file reader: the only code that reads the encoded file. Reads
// byte by byte at ReadPosition (through a read-ahead buffer), finds markers,
// collects fields up to "^", recognises the header run, and turns a field's
// text into a number.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/buffers.h"
#include "core/pipeline.h"

// Where the reader's bytes come from: the encoded file, or memory in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `count` bytes from 1-based `position`; returns how many were read.
  // Fewer than `count` at the end of the source (none past it), or when
  // reading fails part way: then a read from where it stopped fails.
  virtual size_t readAt(int64_t position, uint8_t* buffer, size_t count) = 0;
};

// The longest field text; a longer one is a run-time failure.
inline constexpr size_t kMaxFieldLength = 32767;

class EncodedReader {
 public:
  // Reads `source` from position 1, `readAheadSize` bytes at a time (or
  // fewer, when memory is short).
  explicit EncodedReader(ByteSource& source, size_t readAheadSize = Pipeline{}.readAhead);
  ~EncodedReader();
  EncodedReader(const EncodedReader&) = delete;
  EncodedReader& operator=(const EncodedReader&) = delete;

  // 1-based position of the next byte to read; it only ever grows.
  int64_t ReadPosition = 1;

  // The byte at ReadPosition (0 past the end of the file); advances by one.
  uint8_t readByte();
  // Reads until `marker` has been read. A 26 or 0 read on the way is a
  // ContentFailure: "ERROR: This file contains no QVN-encoded information"
  // when seeking "&", "ERROR: Unexpected end of file" otherwise.
  void seekMarker(uint8_t marker);
  // Reads bytes up to the next "^" (consumed, not kept). No byte ends it
  // early; beyond kMaxFieldLength bytes it is a run-time failure.
  std::string readField();
  // Reads up to and including five "&" in a row.
  void findHeaderRun();

  // For the decoder's fast path: the bytes from ReadPosition on that are
  // already read ahead. When fewer than `atLeast` are (or than the
  // read-ahead holds, if that is less) and the file may hold more, the
  // read-ahead is refilled from ReadPosition first: the bytes left are read
  // again, with those after them. Empty past the end of the file.
  std::span<const uint8_t> readAhead(size_t atLeast = 1);
  // As readAhead, for a reader that needs `atLeast` bytes at once (at most
  // the read-ahead's size) wherever it stands: a short read is not taken as
  // the end, since a stream gives what it has so far. Reads on from where
  // the bytes read ahead stop, waiting for more, until there are `atLeast`
  // or a read there gives nothing (the real end).
  std::span<const uint8_t> readAheadToEnd(size_t atLeast);
  // Whether readAhead(atLeast) would refill, and so run the refill hook.
  bool refillDue(size_t atLeast) const;
  // Moves ReadPosition over `count` bytes of readAhead().
  void skip(size_t count);

  // Lets decoding workers read the source too, at any position, on threads
  // of their own (core/threads/decode_workers.h): only for a source that may
  // be read so.
  void shareSource() { shared_ = true; }
  // The source, if it may be shared.
  ByteSource* sharedSource() { return shared_ ? &source_ : nullptr; }
  // Moves ReadPosition over `count` bytes that the workers read and
  // decoded, then runs the refill hook, as reading them would have.
  void skipDecoded(size_t count);

  // Runs `hook` each time the read-ahead is refilled from the file, that is
  // every so many kilobytes of it, however long the reader stays in one
  // search or field.
  void onRefill(std::function<void()> hook) { refillHook_ = std::move(hook); }

 private:
  void refill();
  uint8_t readByteSlow();
  // How many bytes from ReadPosition on are read ahead.
  size_t aheadCount() const;

  ByteSource& source_;
  std::function<void()> refillHook_;
  // The smallest read-ahead the reader makes do with when memory is short.
  static constexpr size_t kLeastReadAhead = 4096;
  size_t size_;  // of the reader's own reads
  // Each read lands at the same offset mod kLine in `storage_` as its
  // position in the file, so `storage_` has kLine bytes more than size_.
  static constexpr size_t kLine = 64;
  AlignedBytes storage_;
  uint8_t* data_;            // the bytes read ahead, in storage_
  int64_t bufferStart_ = 1;  // position of data_[0]
  size_t bufferFill_ = 0;
  // One past the last byte read ahead, after a short read; the end of the
  // source once a read from there gave nothing (endKnown_).
  int64_t endPosition_ = INT64_MAX;
  bool endKnown_ = false;
  // Fewer bytes than this left, and fewer than the caller asks for, and
  // readAhead() refills: the read-ahead's size.
  size_t refillBelow_;
  bool shared_ = false;
};

// The common case, a byte already read ahead, stays inline.
inline size_t EncodedReader::aheadCount() const {
  uint64_t offset = static_cast<uint64_t>(ReadPosition - bufferStart_);
  return offset < bufferFill_ ? bufferFill_ - static_cast<size_t>(offset) : 0;
}

inline bool EncodedReader::refillDue(size_t atLeast) const {
  const size_t ahead = aheadCount();
  return ahead < std::min(atLeast, refillBelow_) &&
         ReadPosition + static_cast<int64_t>(ahead) < endPosition_;
}

inline std::span<const uint8_t> EncodedReader::readAhead(size_t atLeast) {
  if (refillDue(atLeast)) refill();
  const size_t ahead = aheadCount();
  return std::span<const uint8_t>(data_ + (bufferFill_ - ahead), ahead);
}

inline void EncodedReader::skip(size_t count) { ReadPosition += static_cast<int64_t>(count); }

inline uint8_t EncodedReader::readByte() {
  uint64_t offset = static_cast<uint64_t>(ReadPosition - bufferStart_);
  if (offset < bufferFill_) {
    ++ReadPosition;
    return data_[offset];
  }
  return readByteSlow();
}

// The numeric value of a field's text: leading blanks skipped, "&H" hex,
// "&O" and "&" octal, decimals with blanks ignored inside, "E"/"D" exponents,
// 18 significant digits; no number at all reads as 0. A value beyond a
// double's range, and a few suffix cases, are run-time failures.
double fieldValue(std::string_view text);

// Rounds to the nearest whole number, halves to even; outside the 32-bit
// signed range it is a run-time failure.
int32_t roundToLong(double value);
