// The reader's helper thread: chunks in order with the carried bytes in
// front, the first short chunk the last, a failed read thrown where it
// belongs and again if asked again, an end while the ring is full, and
// every signal blocked on the thread.
#include "decode/read_ahead.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_source.h"
#include "terminal/ending.h"

namespace {

std::string patternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(1 + i * 7 % 251);
  return bytes;
}

std::string text(const ReadAhead::Chunk& chunk) {
  return std::string(reinterpret_cast<const char*>(chunk.data), chunk.size);
}

struct ChunkCase {
  const char* label;
  size_t fileSize;
  int64_t from;
  size_t chunkSize;
  size_t carry;  // bytes carried from each chunk into the next
};

TEST(ReadAheadTest, GivesTheChunksInOrderWithTheCarriedBytesInFront) {
  for (const ChunkCase& c : std::vector<ChunkCase>{
           {"a few chunks and a short one", 10'000, 1, 1024, 0},
           {"carrying bytes", 10'000, 1, 1024, 100},
           {"from the middle", 10'000, 2001, 1000, 7},
           {"ending with a full chunk", 4096, 1, 1024, 3},
           {"chunks of one byte", 40, 1, 1, 0},
           {"an empty file", 0, 1, 1024, 0},
           {"past the end", 100, 200, 64, 0},
       }) {
    SCOPED_TRACE(c.label);
    const std::string bytes = patternBytes(c.fileSize);
    MemorySource source(bytes);
    ReadAhead ahead(source, c.from, c.chunkSize, std::max<size_t>(c.carry, 1));
    ASSERT_TRUE(ahead.running());
    // The carried bytes come from the chunk before; the first time, from
    // anywhere (the reader's own buffer).
    const std::string first = "xyz";
    std::string carried = c.carry > 0 ? first.substr(0, std::min(c.carry, first.size())) : "";
    int64_t position = c.from;  // of the first byte after the carried ones
    for (;;) {
      const ReadAhead::Chunk chunk = ahead.next(
          std::span(reinterpret_cast<const uint8_t*>(carried.data()), carried.size()));
      const size_t offset = static_cast<size_t>(std::max<int64_t>(position - 1, 0));
      const std::string expected =
          carried + (offset < bytes.size() ? bytes.substr(offset, c.chunkSize) : "");
      ASSERT_EQ(text(chunk), expected) << "at " << position;
      position += static_cast<int64_t>(chunk.size - carried.size());
      if (chunk.last) break;
      ASSERT_EQ(chunk.size - carried.size(), c.chunkSize);
      carried = text(chunk).substr(chunk.size - std::min(c.carry, chunk.size));
    }
    EXPECT_EQ(position, std::max<int64_t>(c.from, static_cast<int64_t>(bytes.size()) + 1));
  }
}

// Fails every read from a position on.
class FailingSource : public ByteSource {
 public:
  FailingSource(std::string bytes, int64_t failFrom) : memory_(std::move(bytes)), failFrom_(failFrom) {}
  size_t readAt(int64_t position, uint8_t* buffer, size_t count) override {
    if (position >= failFrom_) throw RuntimeFailure("read failed");
    return memory_.readAt(position, buffer, count);
  }

 private:
  MemorySource memory_;
  int64_t failFrom_;
};

TEST(ReadAheadTest, AFailedReadIsThrownAtItsChunkAndAgainAfter) {
  FailingSource source(patternBytes(10'000), 2049);
  ReadAhead ahead(source, 1, 1024, 16);
  EXPECT_EQ(ahead.next({}).size, 1024u);
  EXPECT_EQ(ahead.next({}).size, 1024u);
  EXPECT_THROW(ahead.next({}), RuntimeFailure);
  EXPECT_THROW(ahead.next({}), RuntimeFailure);
}

// Counts its reads; the test ends while the ring is full and the thread
// waits for room.
TEST(ReadAheadTest, EndsWhileTheThreadWaitsForRoom) {
  MemorySource source(patternBytes(1 << 20));
  {
    ReadAhead ahead(source, 1, 1024, 16);
    EXPECT_EQ(ahead.next({}).size, 1024u);
  }
  // A few chunks ahead, not the whole file.
  EXPECT_LT(source.reads.size(), 10u);
}

// Records whether every signal is blocked on the thread that reads.
class MaskRecordingSource : public ByteSource {
 public:
  size_t readAt(int64_t, uint8_t*, size_t) override {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    allBlocked = true;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE}) {
      allBlocked = allBlocked && sigismember(&mask, s) == 1;
    }
    return 0;
  }
  std::atomic<bool> allBlocked{false};
};

TEST(ReadAheadTest, TheThreadActsOnNoSignal) {
  MaskRecordingSource source;
  ReadAhead ahead(source, 1, 64, 16);
  EXPECT_TRUE(ahead.next({}).last);
  EXPECT_TRUE(source.allBlocked);
  // The thread that started it has its own mask back.
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}

}  // namespace
