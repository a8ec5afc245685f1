// The decoder's output: with each pipeline (main's too, on megabytes), the
// bytes reach the file in order, pieces end where they are told to, what
// writtenTo() says is in the file is, a flush leaves exactly the bytes added
// so far in the file, an ending without a flush loses none, and a write that
// fails is thrown at the next flush and every one after it, with nothing
// written after it and writtenTo() where the failed piece begins. Bytes
// lent instead of added go in their place, and are the caller's again once
// doneTo() has passed them.
#include "core/threads/output_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "dialogue/console.h"
#include "dialogue/failure.h"
#include "files/files.h"
#include "support/eventually.h"
#include "support/file_numbers.h"
#include "support/pipelines.h"
#include "support/program_harness.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"
#include "support/scripted_keys.h"

namespace {

constexpr int kOutput = 2;

std::vector<NamedPipeline> pipelines() {
  std::vector<NamedPipeline> all = testPipelines();
  all.push_back({"Main", Pipeline{}});
  return all;
}

class OutputWriterTest : public ::testing::TestWithParam<NamedPipeline> {
 protected:
  void SetUp() override { files.openPositioned("OUT.BIN", kOutput, NameOrigin::Stored); }

  const Pipeline& pipeline() const { return GetParam().pipeline; }
  // Enough bytes for many pieces of the pipeline's size.
  size_t bytesForManyPieces() const { return 7 * pipeline().piece + 1234; }

  ScratchDir scratch;
  Files files;
};

// Adds `data` from `from` on, as the decoder does: into room(), a part of it
// at a time, and now and then one byte with put().
void addBytes(OutputWriter& output, const std::string& data, size_t from, size_t to,
              std::mt19937& rng) {
  while (from < to) {
    if (rng() % 8 == 0) {
      output.put(static_cast<uint8_t>(data[from++]));
      continue;
    }
    const std::span<uint8_t> room = output.room();
    ASSERT_FALSE(room.empty());
    const size_t count = std::min<size_t>({room.size(), to - from, 1 + rng() % 5000});
    std::copy(data.begin() + static_cast<long>(from),
              data.begin() + static_cast<long>(from + count), room.begin());
    output.add(count);
    from += count;
  }
}

TEST_P(OutputWriterTest, AFlushLeavesExactlyTheBytesAddedSoFar) {
  const std::string data = randomBytes(bytesForManyPieces(), 3);
  std::mt19937 rng(7);
  OutputWriter output(files, kOutput, 1, static_cast<int64_t>(data.size()), pipeline());
  size_t at = 0;
  while (at < data.size()) {
    // Flushes sometimes far apart, so that pieces go to the writer thread,
    // sometimes close together.
    const size_t step = rng() % 2 == 0 ? rng() % 3000 : rng() % (3 * pipeline().piece);
    const size_t next = std::min(data.size(), at + 1 + step);
    addBytes(output, data, at, next, rng);
    at = next;
    ASSERT_EQ(output.endPosition(), static_cast<int64_t>(at) + 1);
    output.flush();
    ASSERT_EQ(readFile("OUT.BIN"), data.substr(0, at)) << "after " << at << " bytes";
  }
}

TEST_P(OutputWriterTest, WrittenToNeverRunsAheadOfTheFileAndCatchesUpWithEachEndedPiece) {
  const std::string data = randomBytes(bytesForManyPieces(), 11);
  std::mt19937 rng(12);
  OutputWriter output(files, kOutput, 1, static_cast<int64_t>(data.size()), pipeline());
  size_t at = 0;
  while (at < data.size()) {
    const size_t next = std::min(data.size(), at + 1 + rng() % (2 * pipeline().piece));
    addBytes(output, data, at, next, rng);
    at = next;
    const auto written = static_cast<size_t>(output.writtenTo() - 1);
    ASSERT_LE(written, at);
    ASSERT_EQ(readFile("OUT.BIN").substr(0, written), data.substr(0, written));
    // A piece ended here is written without a flush.
    output.endPiece();
    ASSERT_TRUE(eventually([&] { return output.writtenTo() == output.endPosition(); }))
        << "after " << at << " bytes";
    ASSERT_EQ(readFile("OUT.BIN"), data.substr(0, at));
  }
}

TEST_P(OutputWriterTest, AnEndWithoutAFlushLosesNoByte) {
  const std::string data = randomBytes(bytesForManyPieces(), 4);
  std::mt19937 rng(8);
  {
    OutputWriter output(files, kOutput, 1, static_cast<int64_t>(data.size()), pipeline());
    addBytes(output, data, 0, data.size(), rng);
  }
  EXPECT_EQ(readFile("OUT.BIN"), data);
}

TEST_P(OutputWriterTest, WritesFromTheGivenPosition) {
  {
    OutputWriter output(files, kOutput, 1, 3, pipeline());
    for (char c : std::string("abc")) output.put(static_cast<uint8_t>(c));
    output.flush();
  }
  OutputWriter output(files, kOutput, 4, 3, pipeline());
  for (char c : std::string("def")) output.put(static_cast<uint8_t>(c));
  output.flush();
  EXPECT_EQ(readFile("OUT.BIN"), "abcdef");
}

// Adds `data` from `from` to `to`, lent from `data` itself in parts of up
// to two pieces, and now and then a part collected as addBytes() does.
void lendBytes(OutputWriter& output, const std::string& data, size_t from, size_t to, size_t piece,
               std::mt19937& rng) {
  while (from < to) {
    const size_t count = std::min<size_t>(to - from, 1 + rng() % (2 * piece));
    if (rng() % 4 == 0) {
      addBytes(output, data, from, from + count, rng);
    } else {
      output.lend(reinterpret_cast<const uint8_t*>(data.data()) + from, count);
    }
    from += count;
  }
}

TEST_P(OutputWriterTest, LentBytesGoToTheFileInOrderWithTheAddedOnes) {
  const std::string data = randomBytes(bytesForManyPieces(), 13);
  std::mt19937 rng(14);
  OutputWriter output(files, kOutput, 1, static_cast<int64_t>(data.size()), pipeline());
  size_t at = 0;
  while (at < data.size()) {
    const size_t next = std::min(data.size(), at + 1 + rng() % (3 * pipeline().piece));
    lendBytes(output, data, at, next, pipeline().piece, rng);
    at = next;
    ASSERT_EQ(output.endPosition(), static_cast<int64_t>(at) + 1);
    if (rng() % 2 == 0) {
      output.flush();
      ASSERT_EQ(readFile("OUT.BIN"), data.substr(0, at)) << "after " << at << " bytes";
    }
  }
  output.flush();
  EXPECT_EQ(readFile("OUT.BIN"), data);
}

TEST_P(OutputWriterTest, LentBytesAreTheCallersAgainOnceDoneToHasPassedThem) {
  const std::string data = randomBytes(bytesForManyPieces(), 15);
  std::string lent = data;
  std::mt19937 rng(16);
  OutputWriter output(files, kOutput, 1, static_cast<int64_t>(data.size()), pipeline());
  size_t at = 0;
  while (at < data.size()) {
    const size_t next = std::min(data.size(), at + 1 + rng() % (2 * pipeline().piece));
    output.lend(reinterpret_cast<const uint8_t*>(lent.data()) + at, next - at);
    const int64_t end = output.endPosition();
    // Watched closely while the writer thread writes: it is never done
    // with bytes that are not in the file.
    for (int64_t done = output.doneTo(); done < end; done = output.doneTo()) {
      ASSERT_LE(done, output.writtenTo());
    }
    output.waitUntilDone(end);
    ASSERT_EQ(output.doneTo(), end);
    // The file holds them, and changing them now changes nothing in it.
    ASSERT_EQ(readFile("OUT.BIN"), data.substr(0, next)) << "after " << next << " bytes";
    std::fill(lent.begin() + static_cast<long>(at), lent.begin() + static_cast<long>(next), 'x');
    at = next;
  }
  output.flush();
  EXPECT_EQ(readFile("OUT.BIN"), data);
}

// Files may not grow past `bytes` while it lives; the write that would go
// past fails instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      bytes, before_.rlim_max
    };
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  struct rlimit before_ {};
  sighandler_t oldHandler_;
};

TEST_P(OutputWriterTest, AFullDiskIsThrownAtTheFlushWithNothingWrittenAfterIt) {
  const std::string data = randomBytes(bytesForManyPieces(), 5);
  const size_t limit = data.size() / 3 + 17;
  std::mt19937 rng(9);
  {
    FileSizeLimit fileSizeLimit(limit);
    OutputWriter output(files, kOutput, 1, static_cast<int64_t>(data.size()), pipeline());
    // Without a thread the write fails as it is handed over; with one, at
    // the flush. Either way it is a run-time failure.
    EXPECT_THROW(
        {
          addBytes(output, data, 0, data.size(), rng);
          output.flush();
        },
        RuntimeFailure);
    // And again at the flush before the report, and the end adds nothing.
    EXPECT_THROW(output.flush(), RuntimeFailure);
    // The piece that failed began at a whole number of pieces.
    EXPECT_EQ(output.writtenTo(),
              static_cast<int64_t>(limit / pipeline().piece * pipeline().piece) + 1);
  }
  // The full disk closed the file, holding what the file system took.
  EXPECT_FALSE(numberInUse(files, kOutput));
  EXPECT_EQ(readFile("OUT.BIN"), data.substr(0, limit));
}

// The ring holds four pieces: the writer thread is at most that far behind.
constexpr size_t kMostPiecesInFlight = 4;

TEST_P(OutputWriterTest, AFailedWriteStopsTheAddingWithinARingOfPieces) {
  // The decoding stops at the hand-over after the failure, not at the end of
  // the file: it never adds more than a ring of pieces past the failed one.
  const size_t piece = pipeline().piece;
  const std::string data = randomBytes(24 * piece, 11);
  const size_t limit = 2 * piece + 17;
  size_t added = 0;
  {
    FileSizeLimit fileSizeLimit(limit);
    OutputWriter output(files, kOutput, 1, static_cast<int64_t>(data.size()), pipeline());
    EXPECT_THROW(for (; added < data.size(); ++added) output.put(static_cast<uint8_t>(data[added])),
                 RuntimeFailure);
  }
  EXPECT_LE(added, (limit / piece + 1 + kMostPiecesInFlight) * piece);
  EXPECT_EQ(readFile("OUT.BIN"), data.substr(0, limit));
}

TEST_P(OutputWriterTest, AFailedWriteIsThrownToTheCallerThatWaitsForLentBytes) {
  // After the failure the writer thread passes over the pieces handed to
  // it: the wait for them ends, with the failure.
  const size_t piece = pipeline().piece;
  const std::string data = randomBytes(12 * piece, 17);
  const size_t limit = 2 * piece + 17;
  {
    FileSizeLimit fileSizeLimit(limit);
    OutputWriter output(files, kOutput, 1, static_cast<int64_t>(data.size()), pipeline());
    EXPECT_THROW(
        {
          for (size_t at = 0; at < data.size(); at += piece) {
            output.lend(reinterpret_cast<const uint8_t*>(data.data()) + at, piece);
          }
          output.waitUntilDone(output.endPosition());
        },
        RuntimeFailure);
    EXPECT_THROW(output.waitUntilDone(output.endPosition()), RuntimeFailure);
  }
  EXPECT_EQ(readFile("OUT.BIN"), data.substr(0, limit));
}

TEST_P(OutputWriterTest, ARefusedWriteIsThrownAndLeavesTheFileOpen) {
  files.closeFile(kOutput);
  writeFile("RO.BIN", "old");
  ASSERT_EQ(chmod("RO.BIN", 0444), 0);
  files.openPositioned("RO.BIN", kOutput, NameOrigin::Stored);
  const std::string data = randomBytes(bytesForManyPieces(), 6);
  std::mt19937 rng(10);
  {
    OutputWriter output(files, kOutput, 1, static_cast<int64_t>(data.size()), pipeline());
    EXPECT_THROW(
        {
          addBytes(output, data, 0, data.size(), rng);
          output.flush();
        },
        RuntimeFailure);
    EXPECT_THROW(output.flush(), RuntimeFailure);
  }
  EXPECT_TRUE(numberInUse(files, kOutput));
  EXPECT_EQ(readFile("RO.BIN"), "old");
}

INSTANTIATE_TEST_SUITE_P(Pipelines, OutputWriterTest, ::testing::ValuesIn(pipelines()),
                         [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
