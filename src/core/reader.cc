#include "core/reader.h"

#include <cassert>
#include <cstring>

#include "core/buffers.h"
#include "core/format.h"
#include "terminal/ending.h"

namespace {

// The storage for reads of `size` bytes placed at any offset mod `line`;
// `size` shrinks, down to `least`, when memory is short.
AlignedBytes readStorage(size_t& size, size_t least, size_t line) {
  size_t bytes = size + line;
  AlignedBytes storage = allocateAlignedUpTo(bytes, least + line, line);
  size = bytes - line;
  return storage;
}

}  // namespace

// The buffer is not cleared: only what is read into it is ever looked at,
// and a small file touches only the few pages it fills. Under a tight memory
// limit it may be smaller than asked for.
EncodedReader::EncodedReader(ByteSource& source, size_t readAheadSize)
    : source_(source),
      size_(readAheadSize),
      storage_(readStorage(size_, std::min(readAheadSize, kLeastReadAhead), kLine)),
      data_(storage_.get()),
      refillBelow_(size_) {}

EncodedReader::~EncodedReader() = default;

// Reads ahead from ReadPosition on. A short read may mean the end of the
// source, or a read that failed part way: the bytes it gave are used first,
// and only a read from where it stopped tells which. One that gives nothing
// marks the end, so reads past it cost nothing more; one that fails throws
// there, where reading byte by byte would have met the failure.
void EncodedReader::refill() {
  bufferStart_ = ReadPosition;
  bufferFill_ = 0;
  if (ReadPosition >= endPosition_ && endKnown_) return;
  if (refillHook_) refillHook_();
  // The system's copy into the buffer is several times slower when the
  // buffer's address and the file offset differ mod 64 (docs/performance.md);
  // the read's place in storage_ makes them agree.
  data_ = storage_.get() + static_cast<size_t>(ReadPosition - 1) % kLine;
  bufferFill_ = source_.readAt(ReadPosition, data_, size_);
  endPosition_ = bufferFill_ < size_ ? ReadPosition + static_cast<int64_t>(bufferFill_) : INT64_MAX;
  endKnown_ = bufferFill_ == 0;
}

std::span<const uint8_t> EncodedReader::readAheadToEnd(size_t atLeast) {
  const size_t wanted = std::min(atLeast, size_);
  std::span<const uint8_t> ahead = readAhead(atLeast);
  while (!endKnown_ && ahead.size() < wanted) {
    // The bytes left to the start of the read-ahead, then a read from
    // where they end: one that waits for the stream.
    if (bufferStart_ != ReadPosition) refill();
    if (!endKnown_ && bufferFill_ < wanted) {
      const size_t fill = bufferFill_;
      const size_t got =
          source_.readAt(ReadPosition + static_cast<int64_t>(fill), data_ + fill, size_ - fill);
      bufferFill_ = fill + got;
      endKnown_ = got == 0;
      endPosition_ =
          bufferFill_ < size_ ? ReadPosition + static_cast<int64_t>(bufferFill_) : INT64_MAX;
    }
    ahead = std::span<const uint8_t>(data_, bufferFill_);
  }
  return ahead;
}

void EncodedReader::skipDecoded(size_t count) {
  skip(count);
  if (refillHook_) refillHook_();
}

uint8_t EncodedReader::readByteSlow() {
  refill();
  uint8_t byte = bufferFill_ > 0 ? data_[0] : 0;  // 0 past the end of the file
  ++ReadPosition;
  return byte;
}

void EncodedReader::seekMarker(uint8_t marker) {
  for (;;) {
    uint8_t byte = readByte();
    if (qvn::isEndOfFileByte(byte)) {
      throw ContentFailure{marker == qvn::kHeaderMarker
                               ? "ERROR: This file contains no QVN-encoded information"
                               : "ERROR: Unexpected end of file",
                           std::nullopt};
    }
    if (byte == marker) return;
  }
}

std::string EncodedReader::readField() {
  std::string text;
  for (;;) {
    uint8_t byte = readByte();
    if (byte == qvn::kFieldEnd) return text;
    if (text.size() == kMaxFieldLength) {
      throw RuntimeFailure("field text longer than the memory for texts", "Field too long");
    }
    text.push_back(static_cast<char>(byte));
  }
}

void EncodedReader::findHeaderRun() {
  seekMarker(qvn::kHeaderMarker);
  int count = 1;
  while (count < qvn::kHeaderRunLength) {
    // This byte is not tested for the end of the file: a 26 or 0 only breaks
    // the run, and the search that follows meets the end if there is one.
    if (readByte() == qvn::kHeaderMarker) {
      ++count;
    } else {
      seekMarker(qvn::kHeaderMarker);
      count = 1;
    }
  }
}
