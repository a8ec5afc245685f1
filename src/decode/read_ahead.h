// Reads the encoded file ahead of the reader on a helper thread: chunk
// after chunk from a given position on, into a ring of a few buffers, so
// that reading runs beside decoding. The first chunk that comes back short
// marks the end of the file, as the reader's own reads do, and the thread
// reads no more; a read that fails is thrown to the reader when it comes to
// that chunk.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

class ByteSource;

class ReadAhead {
 public:
  // Chunks of `chunkSize` bytes from `position` on, each with room for
  // `carryRoom` bytes in front of it.
  ReadAhead(ByteSource& source, int64_t position, size_t chunkSize, size_t carryRoom);
  // Stops the thread: a read under way is finished, then no more.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Whether the thread runs; if it could not be started, nothing is read.
  bool running() const { return thread_.joinable(); }

  struct Chunk {
    const uint8_t* data;  // the carried bytes, then the chunk's
    size_t size;
    bool last;  // the chunk came back short: the file ends after it
  };
  // The next chunk, once it is read, with `carry` (at most carryRoom bytes,
  // taken from the chunk before) copied in front of it. The chunk before is
  // given back to be read into again.
  Chunk next(std::span<const uint8_t> carry);

 private:
  enum class State { Empty, Full, Held };
  struct Slot {
    std::unique_ptr<uint8_t[]> bytes;  // carryRoom, then the chunk
    size_t fill = 0;
    std::exception_ptr failure;
    State state = State::Empty;
  };

  void readerLoop();

  ByteSource& source_;
  const int64_t position_;  // of the first chunk
  const size_t chunkSize_;
  const size_t carryRoom_;
  size_t next_ = 0;  // the chunk the reader takes next

  std::mutex mutex_;
  std::condition_variable wakeReader_;
  std::condition_variable wakeConsumer_;
  std::vector<Slot> slots_;
  bool stopping_ = false;
  std::thread thread_;
};
