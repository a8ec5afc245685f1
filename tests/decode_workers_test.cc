// The decoding workers on their own: where a guess finds a chunk's first
// block, the chunks handed over in file order, each decoded as the scalar
// kernel decodes its bytes alone, chunks read in several steps (each at its
// file offset mod 64), the end of the source, and workers stopped while they
// wait for room.
#include "core/threads/decode_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/kernel/select.h"
#include "support/memory_source.h"
#include "support/qvn_encoder.h"
#include "support/random_bytes.h"

namespace {

struct GuessCase {
  const char* label;
  std::string window;
  std::optional<size_t> offset;  // just after the "[" found; none if none is
  int field = 0;
  friend void PrintTo(const GuessCase& c, std::ostream* os) { *os << c.label; }
};

class GuessTest : public ::testing::TestWithParam<GuessCase> {};

TEST_P(GuessTest, FindsTheFirstOrdinaryBlockEnd) {
  const GuessCase& c = GetParam();
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(c.window.data()), c.window.size());
  const std::optional<GuessedStart> guess = guessBlockStart(bytes);
  ASSERT_EQ(guess.has_value(), c.offset.has_value());
  if (!guess) return;
  EXPECT_EQ(guess->offset, *c.offset);
  EXPECT_EQ(guess->field, c.field);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, GuessTest,
    ::testing::Values(GuessCase{"AfterPairs", "AbCd]123^\r\n[Ef", 12, 123},
                      GuessCase{"AtTheStart", "]0^[", 4, 0},
                      GuessCase{"LeadingZeros", "]000000999^[", 12, 999},
                      GuessCase{"InsideAFieldTheNextOne", "3^\r\n[AbAb]45^\r\n[", 16, 45},
                      // A field of 1000 or more is never a checksum mod 1000.
                      GuessCase{"FieldTooLarge", "]1000^[AbAb]7^[", 15, 7},
                      GuessCase{"TenDigits", "]0000000001^[", std::nullopt},
                      GuessCase{"NoDigits", "]^[AbAb]8^[", 11, 8},
                      GuessCase{"BlankInTheField", "] 5^[", std::nullopt},
                      GuessCase{"EndOfFileByteBeforeTheOpen", std::string("]5^\x1a[", 5),
                                std::nullopt},
                      GuessCase{"ZeroBeforeTheOpen", std::string("]5^\0[]6^[", 9), 9, 6},
                      GuessCase{"OpenOutsideTheWindow", "]5^\r\n", std::nullopt},
                      GuessCase{"NoClose", "AbCdEfGh", std::nullopt},
                      // Text between blocks that looks like a block end is taken: the
                      // decoder confirms a guess before it takes the chunk.
                      GuessCase{"LookalikeInText", "]5^ text ]6^ more\r\n[", 20, 5}),
    [](const auto& instance) { return std::string(instance.param.label); });

// The encoded text from the first block's first pair on.
std::string blocksOf(const std::string& encoded) { return encoded.substr(encoded.find('[') + 1); }

TEST(DecodeWorkersTest, HandsOverChunksInOrderThatJoinIntoTheData) {
  const std::string data = randomBytes(30000, 41);
  // Blocks short enough that every chunk's guess window holds a block end.
  const std::string text = blocksOf(encodeQvn(data, {.blockLength = 11}));
  MemorySource source(text);
  constexpr size_t kChunk = 997;
  DecodeWorkers workers(source, bestKernel(), 1, 0, 3, kChunk);
  ASSERT_TRUE(workers.started());
  std::string joined;
  int64_t position = 1;
  size_t chunks = 0;
  while (const DecodeWorkers::Chunk* chunk = workers.head()) {
    SCOPED_TRACE("chunk " + std::to_string(chunks));
    ++chunks;
    // Each starts where the one before stopped, at a block's first pair,
    // from the running checksum there mod 1000.
    ASSERT_TRUE(chunk->found);
    ASSERT_EQ(chunk->start, position);
    if (position > 1) {
      EXPECT_EQ(text[static_cast<size_t>(position) - 2], '[');
    }
    EXPECT_EQ(chunk->field, runningChecksum(joined) % 1000);
    joined.append(reinterpret_cast<const char*>(chunk->output), chunk->scan.decoded);
    EXPECT_EQ(chunk->checksum % 1000, runningChecksum(joined) % 1000);
    position = chunk->start + static_cast<int64_t>(chunk->scan.used);
    workers.drop();
  }
  EXPECT_TRUE(joined == data);
  // Every chunk up to the one holding the data's end, then no more.
  EXPECT_EQ(chunks, (text.size() + kChunk - 1) / kChunk);
}

TEST(DecodeWorkersTest, KeptChunksStayAsTheyAreUntilReleased) {
  const std::string data = randomBytes(30000, 45);
  const std::string text = blocksOf(encodeQvn(data, {.blockLength = 11}));
  MemorySource source(text);
  // One worker, so that it has no more slots than it needs besides the
  // kept ones: it decodes on while the most are kept.
  DecodeWorkers workers(source, bestKernel(), 1, 0, 1, 997);
  struct Kept {
    const uint8_t* output;
    std::string bytes;
  };
  std::deque<Kept> kept;
  std::string joined;
  int64_t index = 0;
  while (const DecodeWorkers::Chunk* chunk = workers.head()) {
    const std::string bytes(reinterpret_cast<const char*>(chunk->output), chunk->scan.decoded);
    joined += bytes;
    kept.push_back({chunk->output, bytes});
    workers.keep(index++);
    // Every chunk still kept holds what it held when it was taken.
    for (const Kept& k : kept) {
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(k.output), k.bytes.size()), k.bytes);
    }
    if (const std::optional<int64_t> until = workers.keptFull()) {
      ASSERT_EQ(*until, index - static_cast<int64_t>(DecodeWorkers::kMostKept));
      // The oldest first: releasing up to it frees nothing after it.
      workers.release(*until);
      kept.pop_front();
    }
  }
  EXPECT_TRUE(joined == data);
}

TEST(DecodeWorkersTest, NoChunkReadsFromAFailedRead) {
  // Blocks short enough that every chunk's guess window holds a block end.
  const std::string text = blocksOf(encodeQvn(randomBytes(30000, 43), {.blockLength = 11}));
  MemorySource source(text);
  constexpr size_t kChunk = 1000;
  constexpr int64_t kBad = 5 * kChunk + 1;  // the sixth chunk's nominal start
  source.unreadableFrom = kBad;
  DecodeWorkers workers(source, bestKernel(), 1, 0, 2, kChunk);
  size_t found = 0;
  while (const DecodeWorkers::Chunk* chunk = workers.head()) {
    if (chunk->found) {
      ++found;
      EXPECT_LE(chunk->start + static_cast<int64_t>(chunk->scan.used), kBad);
    }
    workers.drop();
  }
  EXPECT_EQ(found, 5u);
}

// A source whose reads from `heldFrom` on wait until a read has been made
// at or past the end of its bytes, so that a worker takes a chunk past the
// end before the read that finds the end comes back.
class EndReadFirstSource : public MemorySource {
 public:
  EndReadFirstSource(std::string bytes, int64_t heldFrom)
      : MemorySource(std::move(bytes)), heldFrom_(heldFrom) {}
  size_t readAt(int64_t position, uint8_t* buffer, size_t count) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (position > static_cast<int64_t>(bytes().size())) {
      pastEndRead_ = true;
      pastEndReadMade_.notify_all();
    } else if (position >= heldFrom_) {
      // Only a guard against a hang: the read past the end comes first.
      pastEndReadMade_.wait_for(lock, std::chrono::seconds(30), [&] { return pastEndRead_; });
    }
    lock.unlock();
    return MemorySource::readAt(position, buffer, count);
  }

 private:
  const int64_t heldFrom_;
  std::mutex mutex_;
  std::condition_variable pastEndReadMade_;
  bool pastEndRead_ = false;
};

TEST(DecodeWorkersTest, NoChunkIsHandedOverPastTheEnd) {
  const std::string text = blocksOf(encodeQvn(randomBytes(150, 53), {.blockLength = 11}));
  constexpr size_t kChunk = 100;
  const size_t chunks = (text.size() + kChunk - 1) / kChunk;
  // The last chunk's read waits for the read of the chunk after it.
  EndReadFirstSource source(text, static_cast<int64_t>((chunks - 1) * kChunk) + 1);
  DecodeWorkers workers(source, bestKernel(), 1, 0, 2, kChunk);
  size_t handedOver = 0;
  while (workers.head() != nullptr) {
    ++handedOver;
    workers.drop();
  }
  EXPECT_EQ(handedOver, chunks);
}

TEST(DecodeWorkersTest, StopWhileEveryChunkIsTaken) {
  // The workers fill every slot and wait for the decoder to drop one; the
  // destructor ends them all the same.
  const std::string text = blocksOf(encodeQvn(randomBytes(100000, 47)));
  MemorySource source(text);
  DecodeWorkers workers(source, bestKernel(), 1, 0, 2, 500);
  ASSERT_NE(workers.head(), nullptr);
}

TEST(DecodeWorkersTest, ChunksWhoseLastStepOfReadingEndsPastThemJoinIntoTheData) {
  // In chunks of 630 KiB the fifth step of 128 KiB ends inside the guess
  // window past the chunk: the kernel must stop at the chunk's end there
  // too, where the next chunk starts.
  const std::string data = randomBytes(1200000, 49);
  const std::string text = blocksOf(encodeQvn(data, {.blockLength = 11}));
  MemorySource source(text);
  DecodeWorkers workers(source, bestKernel(), 1, 0, 3, size_t{630} << 10);
  std::string joined;
  int64_t position = 1;
  while (const DecodeWorkers::Chunk* chunk = workers.head()) {
    ASSERT_TRUE(chunk->found);
    ASSERT_EQ(chunk->start, position);
    joined.append(reinterpret_cast<const char*>(chunk->output), chunk->scan.decoded);
    position = chunk->start + static_cast<int64_t>(chunk->scan.used);
    workers.drop();
  }
  EXPECT_TRUE(joined == data);
}

// A source that notes whether a read was asked into memory at another
// offset mod 64 than its file position.
class AlignmentSource : public MemorySource {
 public:
  using MemorySource::MemorySource;
  size_t readAt(int64_t position, uint8_t* buffer, size_t count) override {
    const uintptr_t address = reinterpret_cast<uintptr_t>(buffer);
    if ((address - static_cast<uintptr_t>(position - 1)) % 64 != 0) misaligned = true;
    return MemorySource::readAt(position, buffer, count);
  }
  std::atomic<bool> misaligned{false};
};

TEST(DecodeWorkersTest, EachReadLandsAtItsFileOffsetMod64) {
  // Chunks of several steps, whose cut block ends are moved to the buffer's
  // head between them.
  const std::string text = blocksOf(encodeQvn(randomBytes(30000, 51), {.blockLength = 11}));
  AlignmentSource source(text);
  {
    DecodeWorkers workers(source, bestKernel(), 1, 0, 3, 997);
    while (workers.head() != nullptr) workers.drop();
  }
  EXPECT_FALSE(source.misaligned);
}

}  // namespace
