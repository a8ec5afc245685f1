// The payload decoder: with a read-ahead of any size (so that its end cuts
// pairs, block ends and fields anywhere), each kernel and each pipeline, the
// outcome is the plain model's; nothing read is lost when a refill ends the
// program; the progress line never shows more than the file holds.
#include "core/decoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/extraction.h"
#include "core/format.h"
#include "core/kernel/select.h"
#include "core/progress_line.h"
#include "core/reader.h"
#include "core/status.h"
#include "core/threads/helper_thread.h"
#include "files/files.h"
#include "support/decode_fixture.h"
#include "support/file_fixtures.h"
#include "support/memory_source.h"
#include "support/pipelines.h"
#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/qvn_model.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"
#include "terminal/ending.h"
#include "terminal/screen.h"

namespace {

// What the decoder leaves: the output file, the progress row and the row
// below it, where a message goes.
struct Outcome {
  std::string output;
  std::string progressRow;
  std::string messageRow;
  int runningChecksum = 0;  // the payload's, where the decoding ended
};

// The header read by the reader, then the decoder on the rest, reading
// `readAhead` bytes at a time, under the failure trap.
// `reads`, if given, receives every read of the encoded file.
Outcome decodeWith(const std::string& encoded, size_t readAhead, const DecodeKernel& kernel,
                   const Pipeline& pipeline, std::optional<int64_t> unreadableFrom = std::nullopt,
                   ExtractionStatus* watcher = nullptr,
                   std::vector<MemorySource::Read>* reads = nullptr) {
  MemorySource source(encoded);
  source.unreadableFrom = unreadableFrom;
  DecodeFixture fixture(source);
  fixture.open(readAhead);
  fixture.readHeader();
  fixture.decodeUnderTrap(kernel, pipeline, watcher);
  const std::string output = fixture.close();
  if (reads != nullptr) *reads = source.reads;
  return {output, fixture.row(9), fixture.row(10), fixture.payload.RunningChecksum};
}

// The first letter of the data at about `share` of the encoded text.
size_t letterNear(const std::string& encoded, double share) {
  size_t at = static_cast<size_t>(static_cast<double>(encoded.size()) * share);
  while (encoded[at] < 'A' || encoded[at] > 'P') ++at;
  return at;
}

struct ReadAheadCase {
  const char* label;
  size_t bytes;
  EncodeOptions options;
  std::function<void(std::string&)> damage;  // applied to the encoded text
  friend void PrintTo(const ReadAheadCase& c, std::ostream* os) { *os << c.label; }
};

class ReadAheadTest : public ::testing::TestWithParam<ReadAheadCase> {
 protected:
  ScratchDir scratch;
};

TEST_P(ReadAheadTest, AnySizeGivesTheModelsOutcome) {
  const ReadAheadCase& c = GetParam();
  EncodeOptions options = c.options;
  options.name = "OUT.BIN";
  std::string encoded = encodeQvn(randomBytes(c.bytes, 17), options);
  if (c.damage) c.damage(encoded);
  const ModelOutcome model = modelExtraction(encoded);
  ASSERT_TRUE(model.outputOpened);
  const std::string messageRow = model.kind == ModelOutcome::Kind::Completed ? ""
                                 : model.kind == ModelOutcome::Kind::Truncated
                                     ? "ERROR: Error in file size; output file truncated."
                                     : model.message;
  for (size_t readAhead :
       {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{16}, size_t{63}, size_t{64}, size_t{65},
        size_t{100}, size_t{333}, size_t{4096}, Pipeline{}.readAhead}) {
    for (const DecodeKernel* kernel : availableKernels()) {
      for (const NamedPipeline& pipeline : testPipelines()) {
        SCOPED_TRACE(std::string(kernel->name) + ", " + pipeline.name + ", read-ahead " +
                     std::to_string(readAhead));
        const Outcome outcome = decodeWith(encoded, readAhead, *kernel, pipeline.pipeline);
        ASSERT_EQ(outcome.output, model.output);
        ASSERT_EQ(outcome.progressRow, model.progressRow);
        ASSERT_EQ(outcome.messageRow, messageRow);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAheadTest,
    ::testing::Values(
        ReadAheadCase{"BlocksOf36", 5000, {}, nullptr},
        ReadAheadCase{"BlocksOf1", 700, {.blockLength = 1}, nullptr},
        ReadAheadCase{
            "ShortBlocksAndJunk", 3000, {.blockLength = 7, .betweenBlocks = " junk\r\n"}, nullptr},
        ReadAheadCase{"OneLongBlock", 4000, {.blockLength = 0, .endInLastBlock = true}, nullptr},
        ReadAheadCase{"DeclaredSmaller", 3000, {.sizeField = "2000"}, nullptr},
        ReadAheadCase{"DeclaredSizeEndsAtABlockEnd", 3600, {.sizeField = "1800"}, nullptr},
        ReadAheadCase{"DeclaredLarger", 3000, {.sizeField = "4000"}, nullptr},
        // A checksum field with a blank before its digits: the exact pass's.
        ReadAheadCase{"BlankInAChecksumField",
                      3000,
                      {},
                      [](std::string& e) {
                        const size_t at = e.find(']', letterNear(e, 0.5)) + 1;
                        e.insert(at, " ");
                      }},
        ReadAheadCase{"BadPairLate", 3000, {}, [](std::string& e) { e[letterNear(e, 0.8)] = 'Q'; }},
        ReadAheadCase{"ChecksumErrorLate",
                      3000,
                      {},
                      [](std::string& e) {
                        const size_t at = e.find(']', letterNear(e, 0.7)) + 1;
                        e[at] = e[at] == '9' ? '8' : '9';
                      }},
        // With the workers, in different chunks: the first is the one reported.
        ReadAheadCase{"BadPairsInSeveralPlaces",
                      3000,
                      {},
                      [](std::string& e) {
                        for (double share : {0.3, 0.6, 0.9}) e[letterNear(e, share)] = 'Q';
                      }},
        ReadAheadCase{
            "EndsInsideABlock", 3000, {}, [](std::string& e) { e.resize(letterNear(e, 0.9)); }}),
    [](const auto& instance) { return std::string(instance.param.label); });

// The Workers pipeline's chunks, from the first block's first pair on: the
// index in the encoded text where chunk n nominally starts.
size_t seam(const std::string& encoded, size_t n) {
  for (const NamedPipeline& named : testPipelines()) {
    if (std::string(named.name) == "Workers") {
      return encoded.find('[') + 1 + n * named.pipeline.workChunk;
    }
  }
  ADD_FAILURE() << "no Workers pipeline";
  return 0;
}

// Moves the byte at `at` to `target` (not before it) with blanks in the gap
// after the last field before it.
void moveTo(std::string& encoded, size_t at, size_t target) {
  encoded.insert(encoded.rfind('^', at) + 1, std::string(target - at, ' '));
}

// How many data bytes come before `at` (files with nothing but line breaks
// between blocks: every high letter is one byte).
int32_t bytesBefore(const std::string& encoded, size_t at) {
  const size_t start = encoded.find('[') + 1;
  return static_cast<int32_t>(std::count_if(encoded.begin() + static_cast<std::ptrdiff_t>(start),
                                            encoded.begin() + static_cast<std::ptrdiff_t>(at),
                                            [](char c) { return c >= 'A' && c <= 'P'; }));
}

// As many bytes as come before the first block start after chunk 2's
// nominal start, where that chunk's decoding begins.
int32_t bytesBeforeChunk2(const std::string& e) {
  return bytesBefore(e, e.find('[', e.find(']', seam(e, 2))) + 1);
}

// Inputs made against the workers: what a chunk's guess finds, where the
// chunks meet, what a chunk cuts. Each is decoded by every kernel and
// pipeline, with read-aheads that cut it anywhere and one that does not,
// and must give the model's output, progress row and message; a read that
// fails part way must give the model's output and the message of the
// decoding in one thread.
struct SeamCase {
  const char* label;
  size_t bytes;
  EncodeOptions options;
  std::function<void(std::string&)> damage;  // applied to the encoded text
  // Reads fail from this index of the encoded text on, if set.
  std::function<size_t(const std::string&)> unreadableAt;
  // If set, the declared size is bytesBeforeChunk2() plus this.
  std::optional<int> sizeDelta;
  friend void PrintTo(const SeamCase& c, std::ostream* os) { *os << c.label; }
};

class SeamTest : public ::testing::TestWithParam<SeamCase> {
 protected:
  ScratchDir scratch;
};

TEST_P(SeamTest, EveryPipelineGivesTheModelsOutcome) {
  const SeamCase& c = GetParam();
  EncodeOptions options = c.options;
  options.name = "OUT.BIN";
  const std::string data = randomBytes(c.bytes, 31);
  std::string encoded = encodeQvn(data, options);
  if (c.sizeDelta) {
    options.sizeField = std::to_string(bytesBeforeChunk2(encoded) + *c.sizeDelta);
    encoded = encodeQvn(data, options);
  }
  if (c.damage) c.damage(encoded);
  std::optional<int64_t> unreadableFrom;
  if (c.unreadableAt) unreadableFrom = static_cast<int64_t>(c.unreadableAt(encoded)) + 1;
  const ModelOutcome model = modelExtraction(encoded, "DATA.QVN", unreadableFrom);
  ASSERT_TRUE(model.outputOpened);
  const std::string messageRow = model.kind == ModelOutcome::Kind::Completed ? ""
                                 : model.kind == ModelOutcome::Kind::Truncated
                                     ? "ERROR: Error in file size; output file truncated."
                                     : model.message;
  std::optional<std::string> oneThreadMessage;
  for (size_t readAhead : {size_t{5}, size_t{64}, size_t{4096}}) {
    for (const DecodeKernel* kernel : availableKernels()) {
      for (const NamedPipeline& pipeline : testPipelines()) {
        SCOPED_TRACE(std::string(kernel->name) + ", " + pipeline.name + ", read-ahead " +
                     std::to_string(readAhead));
        const Outcome outcome =
            decodeWith(encoded, readAhead, *kernel, pipeline.pipeline, unreadableFrom);
        ASSERT_TRUE(outcome.output == model.output)
            << outcome.output.size() << " bytes, not " << model.output.size();
        ASSERT_EQ(outcome.progressRow, model.progressRow);
        if (!unreadableFrom) {
          ASSERT_EQ(outcome.messageRow, messageRow);
        } else {
          if (!oneThreadMessage) oneThreadMessage = outcome.messageRow;
          ASSERT_EQ(outcome.messageRow, *oneThreadMessage);
        }
      }
    }
  }
}

// A damage that writes `byte` at `delta` from the nominal start of each of
// the chunks 1 to 3.
std::function<void(std::string&)> atSeams(char byte, int delta) {
  return [=](std::string& e) {
    for (size_t n = 1; n <= 3; ++n)
      e[static_cast<size_t>(static_cast<int64_t>(seam(e, n)) + delta)] = byte;
  };
}

// The byte at `find(e)` moved to `delta` after the nominal start of the first
// chunk after it.
std::function<void(std::string&)> moveToSeam(std::function<size_t(const std::string&)> find,
                                             size_t delta) {
  return [=](std::string& e) {
    const size_t at = find(e);
    size_t n = 1;
    while (seam(e, n) + delta < at) ++n;
    moveTo(e, at, seam(e, n) + delta);
  };
}

// The data's end ("[/]sum^") with its "/" moved to `delta` after the
// nominal start of the first chunk after it.
std::function<void(std::string&)> dataEndAtSeam(size_t delta) {
  return moveToSeam([](const std::string& e) { return e.rfind('/'); }, delta);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeamTest,
    ::testing::Values(
        // Lookalike block ends in the text between blocks: fields of 1000
        // and more, ten digits, leading zeros, and some that match.
        SeamCase{
            "LookalikeBlockEndsBetweenBlocks",
            4000,
            {.blockLength = 5, .betweenBlocks = " ]7^ ]0999^ ]1000^ ]0000000001^ ]12^ ]^\r\n"}},
        SeamCase{"GapsLongerThanAGuessWindow",
                 4000,
                 {.blockLength = 9, .betweenBlocks = std::string(100, ' ') + "\r\n"}},
        SeamCase{"GapsLongerThanAChunk", 3000, {.betweenBlocks = std::string(1500, ' ') + "\r\n"}},
        SeamCase{"BlocksLongerThanAChunk", 5000, {.blockLength = 700}},
        SeamCase{"DataEndAtASeam", 4000, {}, dataEndAtSeam(0)},
        SeamCase{"DataEndJustAfterASeam", 4000, {}, dataEndAtSeam(1)},
        SeamCase{"DataEndInsideTheGuessWindow", 4000, {}, dataEndAtSeam(30)},
        // The block end before the data's end is a chunk's guess: the chunk
        // starts at the "/".
        SeamCase{"DataEndStartsAChunk",
                 4000,
                 {},
                 moveToSeam([](const std::string& e) { return e.rfind(']', e.rfind('/')); }, 0)},
        SeamCase{"DeclaredSizeEndsBeforeAChunksStart", 4000, {}, nullptr, nullptr, -1},
        SeamCase{"DeclaredSizeEndsAtAChunksStart", 4000, {}, nullptr, nullptr, 0},
        SeamCase{"DeclaredSizeEndsAfterAChunksStart", 4000, {}, nullptr, nullptr, 1},
        SeamCase{"BadByteAtSeams", 4000, {}, atSeams('Q', 0)},
        SeamCase{"DigitAtSeams", 4000, {}, atSeams('9', 1)},
        SeamCase{"OpenAtSeams", 4000, {}, atSeams('[', 2)},
        SeamCase{"CloseAtSeams", 4000, {}, atSeams(']', -1)},
        SeamCase{"FieldEndAtSeams", 4000, {}, atSeams('^', 3)},
        SeamCase{"EndOfFileByteAtSeams", 4000, {.betweenBlocks = " \r\n \r\n"}, atSeams('\x1a', 0)},
        // A field that a "[" cuts: the exact pass reads it whole.
        SeamCase{"OpenInsideAFieldAtASeam",
                 4000,
                 {},
                 [](std::string& e) { e.insert(e.find(']', seam(e, 2)) + 2, "["); }},
        SeamCase{"OpenAfterAFieldsDigitsAtASeam",
                 4000,
                 {},
                 [](std::string& e) { e.insert(e.find('^', e.find(']', seam(e, 2))), "["); }},
        SeamCase{"EndsAtASeam", 4000, {}, [](std::string& e) { e.resize(seam(e, 2)); }},
        SeamCase{
            "ReadFailsAtASeam", 4000, {}, nullptr, [](const std::string& e) { return seam(e, 2); }},
        SeamCase{"ReadFailsJustBeforeASeam",
                 4000,
                 {},
                 nullptr,
                 [](const std::string& e) { return seam(e, 2) - 1; }},
        SeamCase{"ReadFailsInsideAGuessWindow",
                 4000,
                 {},
                 nullptr,
                 [](const std::string& e) { return seam(e, 2) + 20; }},
        SeamCase{"ReadFailsInTheBlockThatStartsAChunk",
                 4000,
                 {},
                 nullptr,
                 [](const std::string& e) { return e.find('[', e.find(']', seam(e, 2))) + 5; }}),
    [](const auto& instance) { return std::string(instance.param.label); });

// Every percentage the progress line draws, in order.
struct DrawnPercentages : ExtractionStatus {
  void progress(double percent) override { drawn.push_back(percent); }
  void notice(std::string_view) override {}
  std::vector<double> drawn;
};

// The progress line draws an update at each due position (multiples of 300
// and the last positions before the declared size) whose percentage differs
// from the last one drawn, up to the position after the last byte written,
// in order, whichever pipeline decodes: here chunks that the workers decoded
// hold the due positions, those of the last bytes too.
TEST(DecoderTest, EveryPipelineDrawsTheDueUpdatesInOrder) {
  ScratchDir scratch;
  struct Sizes {
    size_t data;
    int32_t declared;
  };
  for (const Sizes sizes : {Sizes{150, 150}, Sizes{199, 199}, Sizes{1000, 1000}, Sizes{3001, 3001},
                            Sizes{3000, 2000}, Sizes{700, 120}}) {
    const std::string encoded = encodeQvn(
        randomBytes(sizes.data, 37),
        {.name = "OUT.BIN", .sizeField = std::to_string(sizes.declared), .blockLength = 5});
    const int64_t written = std::min<int64_t>(static_cast<int64_t>(sizes.data), sizes.declared);
    std::vector<double> expected;
    for (int64_t p = 1; p <= written + 1; ++p) {
      if (p % 300 != 0 && sizes.declared - p >= 3) continue;
      const double percent = std::floor(static_cast<double>(100 * p - 100) / sizes.declared);
      if (expected.empty() || expected.back() != percent) expected.push_back(percent);
    }
    for (const NamedPipeline& pipeline : testPipelines()) {
      SCOPED_TRACE(std::string(pipeline.name) + ", " + std::to_string(sizes.data) + " bytes");
      DrawnPercentages watcher;
      decodeWith(encoded, 4096, bestKernel(), pipeline.pipeline, std::nullopt, &watcher);
      EXPECT_EQ(watcher.drawn, expected);
    }
  }
}

// A worker guesses where a chunk's first block starts from the first
// ordinary-looking block end at or after the chunk's nominal start. Here
// that is a fake one written into the text between two blocks, with a field
// that is not the running checksum mod 1000; and the next block's field is
// damaged so that it matches what the fake field would give. The decoding
// in order meets a checksum error there, and so must every pipeline: the
// chunk decoded from the wrong guess is not taken.
TEST(DecoderTest, AChunkGuessedFromAFakeBlockEndIsNotTaken) {
  ScratchDir scratch;
  const std::string data = randomBytes(6000, 23);
  std::string encoded = encodeQvn(data, {.name = "OUT.BIN"});
  // The Workers pipeline's second chunk starts nominally this far into
  // the data, counted from just after the first "[".
  const size_t chunk = testPipelines().back().pipeline.workChunk;
  const size_t dataStart = encoded.find('[') + 1;
  const size_t nominal = dataStart + chunk;
  // After the field of the last block end before the nominal start, blanks
  // up to it, then the fake block end.
  const size_t at = encoded.find('^', encoded.rfind(']', nominal - 1)) + 1;
  size_t bytesBefore = 0;
  for (size_t i = dataStart; i < at; ++i) bytesBefore += encoded[i] >= 'A' && encoded[i] <= 'P';
  const int checksum = runningChecksum(std::string_view(data).substr(0, bytesBefore));
  const int fake = (checksum + 1) % 1000;
  const size_t blanks = nominal > at ? nominal - at : 0;
  encoded.insert(at, std::string(blanks, ' ') + "]" + std::to_string(fake) + "^");
  // The next block's field, as the running checksum from the fake value
  // would have it.
  int fromFake = fake;
  for (unsigned char v : data.substr(bytesBefore, 36)) fromFake = (2 * fromFake - v + 256) % 10000;
  const size_t fieldStart = encoded.find(']', encoded.find('[', at)) + 1;
  const size_t fieldEnd = encoded.find('^', fieldStart);
  encoded.replace(fieldStart, fieldEnd - fieldStart, std::to_string(fromFake % 1000));

  const ModelOutcome model = modelExtraction(encoded);
  ASSERT_EQ(model.message.rfind("ERROR: Checksum error at file offset", 0), 0u) << model.message;
  for (const DecodeKernel* kernel : availableKernels()) {
    for (const NamedPipeline& pipeline : testPipelines()) {
      SCOPED_TRACE(std::string(kernel->name) + ", " + pipeline.name);
      const Outcome outcome = decodeWith(encoded, 4096, *kernel, pipeline.pipeline);
      EXPECT_EQ(outcome.messageRow, model.message);
      EXPECT_EQ(outcome.output.size(), model.output.size());
      EXPECT_TRUE(outcome.output == model.output);
    }
  }
}

// The payload's running checksum is the whole one, mod 10000, however the
// blocks were taken: chunks decoded by the workers begin from a field,
// which gives it mod 1000 only.
TEST(DecoderTest, TheRunningChecksumIsTheWholeFilesWithEveryPipeline) {
  ScratchDir scratch;
  const std::string data = randomBytes(20000, 29);
  const std::string encoded = encodeQvn(data, {.name = "OUT.BIN", .blockLength = 7});
  for (const NamedPipeline& pipeline : testPipelines()) {
    SCOPED_TRACE(pipeline.name);
    EXPECT_EQ(decodeWith(encoded, 4096, bestKernel(), pipeline.pipeline).runningChecksum,
              runningChecksum(data));
  }
}

// Where the workers' first chunk nominally starts (1-based), from the reads
// of one decoding: theirs are those of another size than the read-ahead's
// (the reader's are all of that size). 0 if they read nothing.
int64_t workersStart(const std::vector<MemorySource::Read>& reads, size_t readAhead) {
  int64_t first = 0;
  for (const MemorySource::Read& read : reads) {
    if (read.count != readAhead && (first == 0 || read.position < first)) first = read.position;
  }
  return first;
}

// Where the decoding of an undamaged `encoded` can stand between two of its
// steps, as indexes: at each pair of a block and at the byte after its
// pairs ("]", or the "/" of the data's end). A pair, or a block end through
// the next "[", is taken whole or not at all.
std::vector<size_t> standingPlaces(const std::string& encoded) {
  std::vector<size_t> places;
  size_t at = encoded.find('[') + 1;
  for (;;) {
    for (; encoded[at] >= 'A' && encoded[at] <= 'P'; at += 2) places.push_back(at);
    places.push_back(at);
    if (encoded[at] != ']') return places;
    at = encoded.find('[', at) + 1;
  }
}

// The workers start where the decoding stands once it has taken the first
// `after` bytes after the first "[": at the first place it can stand at or
// past them, mid-block, mid-field or mid-gap as they fall.
TEST(DecoderTest, WorkersStartWhereTheDecodingStandsAfterTheirFirstBytes) {
  // On one processor there are none.
  if (usableProcessors() < 2) GTEST_SKIP() << "one processor";
  ScratchDir scratch;
  const std::string encoded =
      encodeQvn(randomBytes(3000, 41),
                {.name = "OUT.BIN", .blockLength = 9, .betweenBlocks = " ]7^ text\r\n"});
  const size_t dataStart = encoded.find('[') + 1;
  const std::vector<size_t> places = standingPlaces(encoded);
  for (const size_t readAhead : {size_t{5}, size_t{4096}}) {
    for (int64_t after = 0; after < 120; ++after) {
      SCOPED_TRACE("read-ahead " + std::to_string(readAhead) + ", after " + std::to_string(after));
      const size_t place =
          *std::lower_bound(places.begin(), places.end(), dataStart + static_cast<size_t>(after));
      std::vector<MemorySource::Read> reads;
      decodeWith(encoded, readAhead, bestKernel(), workersAfter(after), std::nullopt, nullptr,
                 &reads);
      ASSERT_EQ(workersStart(reads, readAhead), static_cast<int64_t>(place) + 1);
    }
  }
}

// Damage where the workers start, wherever about it they start: every
// kernel, with read-aheads that cut the text anywhere and one that does
// not, gives the model's output, progress row and message (for a read that
// fails, the message of the decoding in one thread).
struct StartDamageCase {
  const char* label;
  EncodeOptions options;
  // Damages the encoded text; returns the index of the damage, about which
  // the workers start.
  std::function<size_t(std::string&)> damage;
  bool unreadable = false;  // reads fail from the damage's index on
  friend void PrintTo(const StartDamageCase& c, std::ostream* os) { *os << c.label; }
};

class WorkersStartTest : public ::testing::TestWithParam<StartDamageCase> {
 protected:
  ScratchDir scratch;
};

TEST_P(WorkersStartTest, AnywhereNearADamageGivesTheModelsOutcome) {
  const StartDamageCase& c = GetParam();
  EncodeOptions options = c.options;
  options.name = "OUT.BIN";
  std::string encoded = encodeQvn(randomBytes(4000, 47), options);
  const size_t at = c.damage(encoded);
  std::optional<int64_t> unreadableFrom;
  if (c.unreadable) unreadableFrom = static_cast<int64_t>(at) + 1;
  const ModelOutcome model = modelExtraction(encoded, "DATA.QVN", unreadableFrom);
  ASSERT_TRUE(model.outputOpened);
  const std::string messageRow =
      !unreadableFrom
          ? (model.kind == ModelOutcome::Kind::Completed ? ""
             : model.kind == ModelOutcome::Kind::Truncated
                 ? "ERROR: Error in file size; output file truncated."
                 : model.message)
          : decodeWith(encoded, 4096, scalarKernel(), kOneThread, unreadableFrom).messageRow;
  const int64_t dataStart = static_cast<int64_t>(encoded.find('[')) + 1;
  for (int64_t after = static_cast<int64_t>(at) - dataStart - 90;
       after <= static_cast<int64_t>(at) - dataStart + 5; ++after) {
    for (const size_t readAhead : {size_t{5}, size_t{4096}}) {
      for (const DecodeKernel* kernel : availableKernels()) {
        SCOPED_TRACE(std::string(kernel->name) + ", read-ahead " + std::to_string(readAhead) +
                     ", after " + std::to_string(after));
        const Outcome outcome =
            decodeWith(encoded, readAhead, *kernel, workersAfter(after), unreadableFrom);
        ASSERT_TRUE(outcome.output == model.output)
            << outcome.output.size() << " bytes, not " << model.output.size();
        ASSERT_EQ(outcome.progressRow, model.progressRow);
        ASSERT_EQ(outcome.messageRow, messageRow);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, WorkersStartTest,
    ::testing::Values(StartDamageCase{"BadPair",
                                      {.blockLength = 5},
                                      [](std::string& e) {
                                        const size_t at = letterNear(e, 0.5);
                                        e[at] = 'Q';
                                        return at;
                                      }},
                      StartDamageCase{"ChecksumError",
                                      {.blockLength = 5},
                                      [](std::string& e) {
                                        const size_t at = e.find(']', letterNear(e, 0.5)) + 1;
                                        e[at] = e[at] == '9' ? '8' : '9';
                                        return at;
                                      }},
                      StartDamageCase{"EndOfFileByteInAGap",
                                      {.blockLength = 5, .betweenBlocks = " \r\n"},
                                      [](std::string& e) {
                                        const size_t at = e.find('^', letterNear(e, 0.5)) + 1;
                                        e[at] = '\x1a';
                                        return at;
                                      }},
                      StartDamageCase{"EndsInsideABlock",
                                      {.blockLength = 5},
                                      [](std::string& e) {
                                        const size_t at = letterNear(e, 0.5) + 3;
                                        e.resize(at);
                                        return at;
                                      }},
                      StartDamageCase{"DataEnd",
                                      {.blockLength = 5},
                                      [](std::string& e) {
                                        const size_t at = e.find('[', letterNear(e, 0.5)) + 1;
                                        const std::string data = randomBytes(4000, 47);
                                        const int checksum =
                                            runningChecksum(std::string_view(data).substr(
                                                0, static_cast<size_t>(bytesBefore(e, at))));
                                        e.insert(at, "/]" + std::to_string(checksum % 1000) + "^");
                                        return at;
                                      }},
                      StartDamageCase{"ReadFails",
                                      {.blockLength = 5},
                                      [](std::string& e) { return letterNear(e, 0.5) + 1; },
                                      true},
                      // 400 blocks of 5 bytes declared: the first byte past them is the
                      // damage.
                      StartDamageCase{"DeclaredSizeEnds",
                                      {.sizeField = "2000", .blockLength = 5},
                                      [](std::string& e) {
                                        size_t at = e.find('[');
                                        for (int n = 0; n < 400; ++n) at = e.find('[', at + 1);
                                        return at + 1;
                                      }}),
    [](const auto& instance) { return std::string(instance.param.label); });

// Whatever the layout of the blocks before, the workers start where the
// decoding stands at the pipeline's mark.
struct LayoutStartCase {
  const char* label;
  EncodeOptions options;
  bool workers;
  friend void PrintTo(const LayoutStartCase& c, std::ostream* os) { *os << c.label; }
};

class WorkersByLayoutTest : public ::testing::TestWithParam<LayoutStartCase> {
 protected:
  ScratchDir scratch;
};

TEST_P(WorkersByLayoutTest, StartWhereTheLayoutAsksForThem) {
  // Fewer than two workers allowed are none, whatever the layout.
  if (usableProcessors() < 3) GTEST_SKIP() << "fewer than three processors";
  const LayoutStartCase& c = GetParam();
  EncodeOptions options = c.options;
  options.name = "OUT.BIN";
  const std::string encoded = encodeQvn(randomBytes(5000, 43), options);
  constexpr int64_t kAfter = 1999;
  const std::vector<size_t> places = standingPlaces(encoded);
  const size_t place = *std::lower_bound(places.begin(), places.end(),
                                         encoded.find('[') + 1 + static_cast<size_t>(kAfter));
  std::vector<MemorySource::Read> reads;
  const Outcome outcome = decodeWith(encoded, 4096, bestKernel(), workersAfter(kAfter, true),
                                     std::nullopt, nullptr, &reads);
  EXPECT_EQ(workersStart(reads, 4096), c.workers ? static_cast<int64_t>(place) + 1 : 0);
  EXPECT_TRUE(outcome.output == modelExtraction(encoded).output);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WorkersByLayoutTest,
    ::testing::Values(
        // "[", 72 letters, "]", the field, "^" and a line break: 2.2 to one.
        LayoutStartCase{"BlocksOf36", {.blockLength = 36}, true},
        LayoutStartCase{"OneLongBlock", {.blockLength = 0, .endInLastBlock = true}, true},
        // 4 to one.
        LayoutStartCase{"BlocksOf4", {.blockLength = 4}, true},
        // 3.3 to one.
        LayoutStartCase{
            "BlocksOf36AndALineOfText",
            {.blockLength = 36, .betweenBlocks = "\r\n" + std::string(40, '-') + "\r\n"},
            true}),
    [](const auto& instance) { return std::string(instance.param.label); });

// A display that, whenever the screen changes, compares the percentage on
// the progress row with what the output file holds.
class FileWatchingDisplay : public Display {
 public:
  FileWatchingDisplay(int row, int32_t declaredSize) : row_(row), declaredSize_(declaredSize) {}
  void changed(const Screen& screen) override {
    const std::string text = screen.rowText(row_);
    const std::string prefix = "Working... ";
    // Not drawn yet, or drawn as far as "Working... ".
    if (text.compare(0, prefix.size(), prefix) != 0) return;
    if (text.find_first_of("0123456789", prefix.size()) == std::string::npos) return;
    const long shown = std::stol(text.substr(prefix.size()));
    struct stat st {};
    const long long held = stat("OUT.BIN", &st) == 0 ? st.st_size : 0;
    const long long inFile = 100 * held / declaredSize_;
    if (shown > inFile) ahead = true;
    ++draws;
  }
  void show(const Screen& screen) override { changed(screen); }
  void beep() override {}
  bool ahead = false;
  int draws = 0;

 private:
  int row_;
  int32_t declaredSize_;
};

// What the core tells its front end, as it tells it.
struct ToldStatus : ExtractionStatus {
  void progress(double percent) override { percentages.push_back(percent); }
  void notice(std::string_view message) override { notices.emplace_back(message); }
  std::vector<double> percentages;
  std::vector<std::string> notices;
};

// The core decodes with the files and a status, and nothing of a dialogue:
// every byte up to the declared size is written, the percentages are told
// up to the whole, and data longer than declared are told as a notice.
TEST(ExtractionTest, TellsItsStatusThePercentagesAndTheSizeNotice) {
  ScratchDir scratch;
  const std::string payload = randomBytes(1000, 5);
  writeFile("DATA.QVN", encodeQvn(payload, {.name = "OUT.BIN", .sizeField = "900"}));
  Files files;
  ToldStatus status;
  std::string accessName;
  {
    Extraction extraction(files, accessName, status, bestKernel(), kOneThread, nullptr);
    extraction.openEncoded("DATA.QVN", NameOrigin::Given);
    extraction.readHeader();
    EXPECT_EQ(extraction.entryName(), "OUT.BIN");
    extraction.openOutput(extraction.entryName(), NameOrigin::Stored);
    extraction.decode();
  }
  EXPECT_EQ(readFile("OUT.BIN"), payload.substr(0, 900));
  ASSERT_FALSE(status.percentages.empty());
  EXPECT_EQ(status.percentages.front(), 33);  // at position 300
  EXPECT_EQ(status.percentages.back(), 100);
  EXPECT_EQ(status.notices,
            std::vector<std::string>{"ERROR: Error in file size; output file truncated."});
  EXPECT_EQ(accessName, kBothFilesOpen);
}

TEST(DecoderTest, TheProgressLineIsNeverAheadOfTheFile) {
  ScratchDir scratch;
  constexpr int32_t kSize = 300'000;
  const std::string encoded = encodeQvn(randomBytes(kSize, 21), {.blockLength = 36});
  for (const DecodeKernel* kernel : availableKernels()) {
    for (const NamedPipeline& named : testPipelines()) {
      SCOPED_TRACE(std::string(kernel->name) + ", " + named.name);
      MemorySource source(encoded);
      FileWatchingDisplay display(9, kSize);
      DecodeFixture fixture(source, &display);
      fixture.open(4096);
      fixture.skipHeader(kSize);
      fixture.decode(*kernel, named.pipeline);
      fixture.close();
      EXPECT_FALSE(display.ahead);
      // Every percentage was drawn, up to the whole.
      EXPECT_GT(display.draws, 100);
      EXPECT_EQ(fixture.row(9), "Working...  100 %");
      std::filesystem::remove("OUT.BIN");
    }
  }
}

struct RefillCase {
  const char* label;
  size_t blockLength;  // 0: one long block
  size_t readAhead;
  size_t bytes;
  size_t atLeastPairs;  // read before the first refill
  friend void PrintTo(const RefillCase& c, std::ostream* os) { *os << c.label; }
};

class RefillTest : public ::testing::TestWithParam<RefillCase> {
 protected:
  ScratchDir scratch;
};

TEST_P(RefillTest, EveryPairReadIsWrittenWhenARefillEndsTheProgram) {
  // A signal is acted on when the read-ahead is refilled; by then every pair
  // read so far must have reached the output.
  const RefillCase& c = GetParam();
  const std::string encoded = encodeQvn(std::string(c.bytes, '`'), {.blockLength = c.blockLength});
  for (const DecodeKernel* kernel : availableKernels()) {
    for (const NamedPipeline& named : testPipelines()) {
      SCOPED_TRACE(std::string(kernel->name) + ", " + named.name);
      const Pipeline& pipeline = named.pipeline;
      MemorySource source(encoded);
      DecodeFixture fixture(source);
      fixture.open(c.readAhead);
      fixture.skipHeader(static_cast<int32_t>(c.bytes));
      EncodedReader& reader = *fixture.reader;
      const size_t dataStart = static_cast<size_t>(reader.ReadPosition) - 1;
      reader.onRefill([] { throw ProgramEnd{}; });
      EXPECT_THROW(fixture.decode(*kernel, pipeline), ProgramEnd);
      // Each high letter read begins a pair.
      size_t pairsRead = 0;
      for (size_t at = dataStart; at + 1 < static_cast<size_t>(reader.ReadPosition); ++at) {
        if (encoded[at] >= 'A' && encoded[at] <= 'P') ++pairsRead;
      }
      fixture.close();
      // With the workers the check comes after each chunk taken, a few
      // hundred bytes in.
      EXPECT_GT(pairsRead, pipeline.workers > 0 ? 0 : c.atLeastPairs);
      EXPECT_EQ(readFile("OUT.BIN"), std::string(pairsRead, '`'));
      std::filesystem::remove("OUT.BIN");
    }
  }
}

// With a small read-ahead a run of output needs more letters than it holds,
// so refills come in the middle of a run too.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RefillTest,
    ::testing::Values(RefillCase{"OneLongBlock", 0, Pipeline{}.readAhead, Pipeline{}.readAhead,
                                 30000},
                      RefillCase{"OneLongBlockSmallReadAhead", 0, 4096, 100'000, 1000},
                      RefillCase{"BlocksOfOneByteSmallReadAhead", 1, 4096, 100'000, 100}),
    [](const auto& instance) { return std::string(instance.param.label); });

}  // namespace
