// The payload decoder: with a read-ahead of any size (so that its end cuts
// pairs, block ends and fields anywhere), each kernel and each pipeline, the
// outcome is the plain model's; nothing read is lost when a refill ends the
// program; the progress line never shows more than the file holds.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decoder.h"
#include "decode/format.h"
#include "decode/kernel/select.h"
#include "decode/reader.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/files.h"
#include "support/memory_source.h"
#include "support/pipelines.h"
#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/random_bytes.h"
#include "support/qvn_model.h"
#include "support/scratch_dir.h"
#include "support/scripted_keys.h"

namespace {

std::string trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// What the decoder leaves: the output file, the progress row and the row
// below it, where a message goes.
struct Outcome {
  std::string output;
  std::string progressRow;
  std::string messageRow;
  int runningChecksum = 0;  // the payload's, where the decoding ended
};

// The header read by the reader, then the decoder on the rest, reading
// `readAhead` bytes at a time.
Outcome decodeWith(const std::string& encoded, size_t readAhead, const DecodeKernel& kernel,
                   const Pipeline& pipeline) {
  MemorySource source(encoded);
  Screen screen;
  NullDisplay display;
  ScriptedKeys keys;
  Console console(screen, display, keys);
  Failure failure(console);
  console.moveCursor(10, 1);
  // An output of an earlier run, longer than this one's, would hide bytes
  // that this one lost.
  std::filesystem::remove("OUT.BIN");
  Payload payload;
  {
    Files files(failure);
    files.openPositioned("OUT.BIN", 2, NameOrigin::Stored);
    EncodedReader reader(source, readAhead);
    if (pipeline.readerThread) reader.readOnThread(pipeline.readerChunk);
    reader.shareSource();
    reader.findHeaderRun();
    reader.seekMarker(qvn::kNameMarker);
    reader.readField();
    reader.seekMarker(qvn::kSizeMarker);
    payload.DeclaredSize = roundToLong(fieldValue(reader.readField()));
    reader.seekMarker(qvn::kBlockOpen);
    // Under the trap, which prints a content failure's message.
    failure.armTrap(
        [&] { decodePayload(reader, files, 2, payload, console, failure, kernel, pipeline); });
    files.closeAllFiles();
  }
  return {readFile("OUT.BIN"), trimmed(screen.rowText(9)), trimmed(screen.rowText(10)),
          payload.RunningChecksum};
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
  const std::string messageRow =
      model.kind == ModelOutcome::Kind::Completed   ? ""
      : model.kind == ModelOutcome::Kind::Truncated ? "ERROR: Error in file size; output file truncated."
                                                    : model.message;
  for (size_t readAhead : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{16}, size_t{63},
                           size_t{64}, size_t{65}, size_t{100}, size_t{333}, size_t{4096},
                           Pipeline{}.readAhead}) {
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
        ReadAheadCase{"ShortBlocksAndJunk", 3000, {.blockLength = 7, .betweenBlocks = " junk\r\n"},
                      nullptr},
        ReadAheadCase{"OneLongBlock", 4000, {.blockLength = 0, .endInLastBlock = true}, nullptr},
        ReadAheadCase{"DeclaredSmaller", 3000, {.sizeField = "2000"}, nullptr},
        ReadAheadCase{"DeclaredSizeEndsAtABlockEnd", 3600, {.sizeField = "1800"}, nullptr},
        ReadAheadCase{"DeclaredLarger", 3000, {.sizeField = "4000"}, nullptr},
        // A checksum field with a blank before its digits: the exact pass's.
        ReadAheadCase{"BlankInAChecksumField", 3000, {},
                      [](std::string& e) {
                        const size_t at = e.find(']', letterNear(e, 0.5)) + 1;
                        e.insert(at, " ");
                      }},
        ReadAheadCase{"BadPairLate", 3000, {},
                      [](std::string& e) { e[letterNear(e, 0.8)] = 'Q'; }},
        ReadAheadCase{"ChecksumErrorLate", 3000, {},
                      [](std::string& e) {
                        const size_t at = e.find(']', letterNear(e, 0.7)) + 1;
                        e[at] = e[at] == '9' ? '8' : '9';
                      }},
        // With the workers, in different chunks: the first is the one reported.
        ReadAheadCase{"BadPairsInSeveralPlaces", 3000, {},
                      [](std::string& e) {
                        for (double share : {0.3, 0.6, 0.9}) e[letterNear(e, share)] = 'Q';
                      }},
        ReadAheadCase{"EndsInsideABlock", 3000, {},
                      [](std::string& e) { e.resize(letterNear(e, 0.9)); }}),
    [](const auto& instance) { return std::string(instance.param.label); });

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

TEST(DecoderTest, TheProgressLineIsNeverAheadOfTheFile) {
  ScratchDir scratch;
  constexpr int32_t kSize = 300'000;
  const std::string encoded = encodeQvn(randomBytes(kSize, 21), {.blockLength = 36});
  for (const DecodeKernel* kernel : availableKernels()) {
    for (const NamedPipeline& named : testPipelines()) {
      SCOPED_TRACE(std::string(kernel->name) + ", " + named.name);
      MemorySource source(encoded);
      Screen screen;
      FileWatchingDisplay display(9, kSize);
      ScriptedKeys keys;
      Console console(screen, display, keys);
      Failure failure(console);
      console.moveCursor(10, 1);
      {
        Files files(failure);
        files.openPositioned("OUT.BIN", 2, NameOrigin::Stored);
        EncodedReader reader(source, 4096);
        reader.shareSource();
        reader.seekMarker(qvn::kBlockOpen);
        Payload payload;
        payload.DeclaredSize = kSize;
        decodePayload(reader, files, 2, payload, console, failure, *kernel, named.pipeline);
        files.closeAllFiles();
      }
      EXPECT_FALSE(display.ahead);
      // Every percentage was drawn, up to the whole.
      EXPECT_GT(display.draws, 100);
      EXPECT_EQ(trimmed(screen.rowText(9)), "Working...  100 %");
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
      Screen screen;
      NullDisplay display;
      ScriptedKeys keys;
      Console console(screen, display, keys);
      Failure failure(console);
      console.moveCursor(5, 1);
      size_t pairsRead = 0;
      {
        Files files(failure);
        files.openPositioned("OUT.BIN", 2, NameOrigin::Stored);
        EncodedReader reader(source, c.readAhead);
        reader.shareSource();
        reader.seekMarker(qvn::kBlockOpen);
        const size_t dataStart = static_cast<size_t>(reader.ReadPosition) - 1;
        reader.onRefill([] { throw ProgramEnd{}; });
        Payload payload;
        payload.DeclaredSize = static_cast<int32_t>(c.bytes);
        EXPECT_THROW(decodePayload(reader, files, 2, payload, console, failure, *kernel, pipeline),
                     ProgramEnd);
        // Each high letter read begins a pair.
        for (size_t at = dataStart; at + 1 < static_cast<size_t>(reader.ReadPosition); ++at) {
          if (encoded[at] >= 'A' && encoded[at] <= 'P') ++pairsRead;
        }
        files.closeAllFiles();
      }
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
    ::testing::Values(
        RefillCase{"OneLongBlock", 0, Pipeline{}.readAhead, Pipeline{}.readAhead,
                   30000},
        RefillCase{"OneLongBlockSmallReadAhead", 0, 4096, 100'000, 1000},
        RefillCase{"BlocksOfOneByteSmallReadAhead", 1, 4096, 100'000, 100}),
    [](const auto& instance) { return std::string(instance.param.label); });

}  // namespace
