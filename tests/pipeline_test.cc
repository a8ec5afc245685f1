// The pipeline within the threads -T allows: which helper threads stay, and
// that the sizes are never touched.
#include "core/pipeline.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A pipeline unlike main's in every field, so that a field taken from the
// wrong place shows.
constexpr Pipeline kOdd{.writerThread = true,
                        .readAhead = 4096,
                        .piece = 1024,
                        .threadFrom = 7,
                        .workers = 5,
                        .workersFrom = 9,
                        .workChunk = 333};

struct ThreadsCase {
  const char* label;
  int threads;
  Pipeline given;
  bool writer;
  int workers;
  friend void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.label; }
};

class PipelineForThreadsTest : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(PipelineForThreadsTest, KeepsTheThreadsAllowedAndEverySize) {
  const ThreadsCase& c = GetParam();
  const Pipeline p = pipelineForThreads(c.threads, c.given);
  EXPECT_EQ(p.writerThread, c.writer);
  EXPECT_EQ(p.workers, c.workers);
  EXPECT_EQ(p.readAhead, c.given.readAhead);
  EXPECT_EQ(p.piece, c.given.piece);
  EXPECT_EQ(p.threadFrom, c.given.threadFrom);
  EXPECT_EQ(p.workersFrom, c.given.workersFrom);
  EXPECT_EQ(p.workChunk, c.given.workChunk);
}

INSTANTIATE_TEST_SUITE_P(Threads, PipelineForThreadsTest,
                         ::testing::Values(
                             // Main's pipeline: a writer, 6 workers at most.
                             ThreadsCase{"MainAsManyAsAllowed", 0, Pipeline{}, true, 6},
                             ThreadsCase{"MainOneThread", 1, Pipeline{}, false, 0},
                             ThreadsCase{"MainWriterOnly", 2, Pipeline{}, true, 0},
                             ThreadsCase{"MainOneWorker", 3, Pipeline{}, true, 1},
                             ThreadsCase{"MainFourWorkers", 6, Pipeline{}, true, 4},
                             ThreadsCase{"MainEveryWorker", 8, Pipeline{}, true, 6},
                             ThreadsCase{"MainNoMoreWorkersThanItHas", 16384, Pipeline{}, true, 6},
                             // Another pipeline: its own number of workers at most.
                             ThreadsCase{"OddAsItIs", 0, kOdd, true, 5},
                             ThreadsCase{"OddOneThread", 1, kOdd, false, 0},
                             ThreadsCase{"OddWriterOnly", 2, kOdd, true, 0},
                             ThreadsCase{"OddTwoWorkers", 4, kOdd, true, 2},
                             ThreadsCase{"OddEveryWorker", 7, kOdd, true, 5},
                             // A pipeline without the writer thread never gains one.
                             ThreadsCase{"OneThreadStaysSo", 4, kOneThread, false, 0},
                             ThreadsCase{"OneThreadWithTwo", 2, kOneThread, false, 0}),
                         [](const auto& instance) { return std::string(instance.param.label); });

// How many workers the layout of the first blocks asks for: the encoded
// bytes read for the bytes they decoded to, and the most allowed.
struct LayoutCase {
  const char* label;
  int64_t read;
  int64_t decoded;
  int most;
  int workers;
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }
};

class WorkersForLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WorkersForLayoutTest, AsksForWorkersWhereTheDecodingSetsThePace) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(workersForLayout(c.read, c.decoded, c.most), c.workers);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WorkersForLayoutTest,
    ::testing::Values(
        // 36-byte blocks with a line break after each: 2.2 encoded bytes to
        // one, where the writing nearly keeps up with the decoding alone:
        // two, the fewest that pay.
        LayoutCase{"LongBlocks", 2220, 1000, 8, 2},
        LayoutCase{"JustBelowTheStep", 2499, 1000, 8, 2},
        LayoutCase{"TheLeastThereIs", 2000, 1000, 8, 2},
        // From 2.5 on, one more than the whole encoded bytes to each
        // decoded one, as many as are allowed at most.
        LayoutCase{"TwoAndAHalf", 2500, 1000, 8, 3},
        // 8-byte blocks: 3.0 to one.
        LayoutCase{"ShortBlocks", 3000, 1000, 8, 4},
        LayoutCase{"JustBelowThreeToOne", 2990, 1000, 8, 3},
        // A line of text after each 36-byte block: 3.8.
        LayoutCase{"TextBetweenBlocks", 3800, 1000, 8, 4},
        // 1-byte blocks: 9.9.
        LayoutCase{"OneByteBlocks", 9900, 1000, 8, 8}, LayoutCase{"FewerAllowed", 9900, 1000, 5, 5},
        LayoutCase{"TwoAllowed", 2990, 1000, 2, 2},
        // One worker alone is slower than none.
        LayoutCase{"OneAllowed", 9900, 1000, 1, 0}, LayoutCase{"NoneAllowed", 9900, 1000, 0, 0},
        // Nothing decoded yet from the bytes read: text and nothing else.
        LayoutCase{"NothingDecoded", 5000, 0, 8, 8},
        // Large files: no overflow.
        LayoutCase{"TwoGigabytes", int64_t{9900} << 20, int64_t{1000} << 20, 8, 8},
        LayoutCase{"ManyGigabytesOfText", int64_t{1} << 40, 1, 8, 8}),
    [](const auto& instance) { return std::string(instance.param.label); });

}  // namespace
