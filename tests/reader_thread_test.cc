// The reader thread behind the encoded file reader: every byte at its
// position through chunks of any size and reads cut short anywhere; a failed
// read met where it failed, on the calling thread; the reads on a thread
// with every signal blocked; nothing read once it is stopped; and the
// decoder, with each pipeline, meeting a failed read as the model does.
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decoder.h"
#include "decode/format.h"
#include "decode/kernel/select.h"
#include "decode/reader.h"
#include "decode/reader_thread.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/files.h"
#include "support/file_fixtures.h"
#include "support/memory_source.h"
#include "support/pipelines.h"
#include "support/qvn_encoder.h"
#include "support/qvn_model.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"
#include "support/scripted_keys.h"
#include "terminal/screen.h"

namespace {

// A source over bytes in memory that gives at most a few bytes at a time,
// now and then, as a read may be cut short before the end; and that
// notes what it sees of the threads that call it.
class ChoppySource : public ByteSource {
 public:
  ChoppySource(std::string bytes, bool choppy) : bytes_(std::move(bytes)), choppy_(choppy) {}
  size_t readAt(int64_t position, uint8_t* buffer, size_t count) override {
    if (stopped.load()) readAfterStop.store(true);
    if (std::this_thread::get_id() != caller) {
      sigset_t mask;
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE}) {
        if (!sigismember(&mask, signal)) signalOpenOnThread.store(true);
      }
      readsOnThread.fetch_add(1);
    }
    if (unreadableFrom > 0) {
      if (position >= unreadableFrom) throw RuntimeFailure("read: Input/output error");
      count = std::min(count, static_cast<size_t>(unreadableFrom - position));
    }
    if (static_cast<uint64_t>(position - 1) >= bytes_.size()) return 0;
    const size_t offset = static_cast<size_t>(position - 1);
    size_t n = std::min(count, bytes_.size() - offset);
    // Every third read stops short, at a length that depends on where it
    // starts: the same for the same read, whichever thread makes it.
    if (choppy_ && position % 3 == 0) n = std::min(n, static_cast<size_t>(position % 17 + 1));
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }

  int64_t unreadableFrom = 0;  // 0: every byte can be read
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> readsOnThread{0};
  std::atomic<bool> signalOpenOnThread{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> readAfterStop{false};

 private:
  std::string bytes_;
  bool choppy_;
};

struct ChunkCase {
  size_t readAhead;
  size_t chunk;
  bool choppy;
};

// Walks the whole source by readByte, readAhead and skip in a random mix,
// checking each byte against the source's own text; returns the position
// where a RuntimeFailure came, or 0 if none did.
int64_t walk(EncodedReader& reader, const std::string& bytes, uint64_t seed) {
  std::mt19937_64 random(seed);
  const int64_t end = static_cast<int64_t>(bytes.size()) + 1;
  const auto expected = [&](int64_t position) {
    return position < end ? static_cast<uint8_t>(bytes[static_cast<size_t>(position - 1)]) : 0;
  };
  try {
    while (reader.ReadPosition < end + 3) {
      if (random() % 3 == 0) {
        const int64_t at = reader.ReadPosition;
        const uint8_t byte = reader.readByte();
        EXPECT_EQ(byte, expected(at)) << "readByte at " << at;
        if (byte != expected(at)) return -1;
        continue;
      }
      const size_t atLeast = 1 + random() % 80;
      const std::span<const uint8_t> ahead = reader.readAhead(atLeast);
      for (size_t i = 0; i < ahead.size(); ++i) {
        const int64_t at = reader.ReadPosition + static_cast<int64_t>(i);
        if (ahead[i] != expected(at)) {
          ADD_FAILURE() << "readAhead byte at " << at;
          return -1;
        }
      }
      if (ahead.empty()) {
        reader.readByte();
      } else {
        reader.skip(1 + random() % ahead.size());
      }
    }
  } catch (const RuntimeFailure&) {
    return reader.ReadPosition;
  }
  return 0;
}

TEST(ReaderThreadTest, GivesEveryByteAtItsPosition) {
  const std::string bytes = randomBytes(60000, 31);
  for (const ChunkCase& c : std::vector<ChunkCase>{{256, 1, false},
                                                   {256, 7, true},
                                                   {64, 63, false},
                                                   {1000, 1021, true},
                                                   {4096, 4096, false},
                                                   {4096, 65536, true},
                                                   {1, 100, false}}) {
    SCOPED_TRACE("read-ahead " + std::to_string(c.readAhead) + ", chunk " + std::to_string(c.chunk) +
                 (c.choppy ? ", short reads" : ""));
    ChoppySource source(bytes, c.choppy);
    EncodedReader reader(source, c.readAhead);
    reader.readOnThread(c.chunk);
    EXPECT_EQ(walk(reader, bytes, c.chunk), 0);
    EXPECT_GT(source.readsOnThread.load(), 0);
  }
}

// The one-thread reader meets a failed read at the position where it
// failed; so does the reader with its thread, whatever the chunks.
TEST(ReaderThreadTest, AFailedReadComesWhereItFailedOnTheCallingThread) {
  const std::string bytes = randomBytes(3000, 32);
  for (const size_t chunk : {size_t{1}, size_t{5}, size_t{64}, size_t{700}}) {
    for (int64_t bad = 1; bad <= 3000; bad += bad < 300 ? 1 : 97) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", unreadable from " + std::to_string(bad));
      ChoppySource source(bytes, true);
      source.unreadableFrom = bad;
      EncodedReader reader(source, 128);
      reader.readOnThread(chunk);
      ASSERT_EQ(walk(reader, bytes, static_cast<uint64_t>(bad)), bad);
    }
  }
}

TEST(ReaderThreadTest, ReadsWithEverySignalBlockedAndRunsTheHookOnTheCallingThread) {
  ChoppySource source(randomBytes(20000, 33), false);
  EncodedReader reader(source, 256);
  reader.readOnThread(512);
  int hooks = 0;
  bool hookElsewhere = false;
  reader.onRefill([&] {
    ++hooks;
    if (std::this_thread::get_id() != source.caller) hookElsewhere = true;
  });
  while (reader.ReadPosition <= 20000) reader.readByte();
  EXPECT_GT(source.readsOnThread.load(), 10);
  EXPECT_FALSE(source.signalOpenOnThread.load());
  EXPECT_GT(hooks, 10);
  EXPECT_FALSE(hookElsewhere);
}

// Stopped with its ring full, or part way, the thread ends at once and
// never reads again.
TEST(ReaderThreadTest, StopsAndReadsNothingMore) {
  for (int64_t before : {int64_t{300}, int64_t{5000}}) {
    ChoppySource source(randomBytes(200000, 34), false);
    EncodedReader reader(source, 256);
    reader.readOnThread(1024);
    while (reader.ReadPosition <= before) reader.readByte();
    reader.stopThread();
    source.stopped.store(true);
    // What was read ahead is still there, and then nothing.
    const std::span<const uint8_t> ahead = reader.readAhead(1);
    reader.skip(ahead.size());
    EXPECT_EQ(reader.readByte(), 0);
    EXPECT_FALSE(source.readAfterStop.load());
  }
}

TEST(ReaderThreadRingTest, GivesChunksInOrderThenTheEnd) {
  MemorySource source(std::string(10000, 'x'));
  ReaderThread thread(source, 1, 4096);
  ASSERT_TRUE(thread.started());
  int64_t position = 1;
  for (;;) {
    const ReaderThread::Chunk& chunk = thread.next();
    EXPECT_EQ(chunk.position, position);
    // Each chunk's bytes lie at their file offset mod 64, after a head room
    // that the reader may write into.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(chunk.bytes) % 64, static_cast<uintptr_t>(position - 1) % 64);
    std::memset(chunk.bytes - ReaderThread::kHeadRoom, 0, ReaderThread::kHeadRoom);
    if (chunk.last) {
      EXPECT_FALSE(chunk.failure);
      break;
    }
    position += static_cast<int64_t>(chunk.fill);
    thread.handBack();
  }
  EXPECT_EQ(position, 10001);
}

// --------------------------------------------------- the decoder on top

struct Decoded {
  std::string output;
  std::string progressRow;
  bool failed = false;  // a run-time failure came out
};

std::string trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

Decoded decodeUnreadableFrom(const std::string& encoded, int64_t bad, const Pipeline& pipeline) {
  MemorySource source(encoded);
  source.unreadableFrom = bad;
  Screen screen;
  NullDisplay display;
  ScriptedKeys keys;
  Console console(screen, display, keys);
  Failure failure(console);
  console.moveCursor(10, 1);
  Decoded decoded;
  {
    Files files(failure);
    files.openPositioned("OUT.BIN", 2, NameOrigin::Stored);
    EncodedReader reader(source, pipeline.readAhead);
    if (pipeline.readerThread) reader.readOnThread(pipeline.readerChunk);
    reader.shareSource();
    try {
      reader.findHeaderRun();
      reader.seekMarker(qvn::kNameMarker);
      reader.readField();
      reader.seekMarker(qvn::kSizeMarker);
      Payload payload;
      payload.DeclaredSize = roundToLong(fieldValue(reader.readField()));
      reader.seekMarker(qvn::kBlockOpen);
      decodePayload(reader, files, 2, payload, console, failure, bestKernel(), pipeline);
    } catch (const RuntimeFailure&) {
      decoded.failed = true;
    }
    reader.stopThread();
    files.closeAllFiles();
  }
  decoded.output = readFile("OUT.BIN");
  decoded.progressRow = trimmed(screen.rowText(9));
  return decoded;
}

// A failed read while every pipeline runs: the bytes before it on disk, the
// progress line where it stood, as the byte-by-byte model has them.
TEST(ReaderThreadDecodeTest, AFailedReadGivesTheModelsOutcomeWithEveryPipeline) {
  ScratchDir scratch;
  const std::string encoded = encodeQvn(randomBytes(40000, 35), {.name = "OUT.BIN"});
  const size_t first = encoded.find('[');
  for (size_t bad = first + 1; bad < encoded.size(); bad += 1237) {
    const ModelOutcome model = modelExtraction(encoded, "DATA.QVN", static_cast<int64_t>(bad) + 1);
    for (const NamedPipeline& pipeline : testPipelines()) {
      SCOPED_TRACE(std::string(pipeline.name) + ", unreadable from offset " + std::to_string(bad));
      const Decoded decoded = decodeUnreadableFrom(encoded, static_cast<int64_t>(bad) + 1, pipeline.pipeline);
      EXPECT_EQ(decoded.failed, model.kind == ModelOutcome::Kind::Failed);
      ASSERT_EQ(decoded.output, model.output);
      ASSERT_EQ(decoded.progressRow, model.progressRow);
    }
  }
}

}  // namespace
