// Inputs the fuzzers (fuzz/) met, kept as ordinary tests: whole extractions
// on the screen model against the plain model of the format's rules, and the
// plain model itself on the worked examples.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/kernel/select.h"
#include "support/pipelines.h"
#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/qvn_model.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Entries come from every level below the current directory, folders included, and are named by
// their relative path, so a stray file or folder anywhere makes the comparison with the expected
// set fail.
std::set<std::string> filesHere() {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    names.insert(fs::relative(entry.path(), ".").string());
  }
  return names;
}

std::vector<std::string> lastRows(const std::vector<std::string>& rows, size_t n) {
  // With too few rows all of them are returned, so the caller's comparison fails on the length;
  // end() - n would otherwise point before the first row.
  if (rows.size() < n) return rows;
  return std::vector<std::string>(rows.end() - static_cast<long>(n), rows.end());
}

// One encoded file and what the model must make of it. The label is also the test's name, so it
// has to be unique in the suite and made of letters and digits.
struct ModelCase {
  const char* label;
  std::string encoded;
  ModelOutcome::Kind kind;
  std::string message;
  // The bytes decoded up to the ending, which a failed extraction leaves too: BadChecksum expects
  // "Hi".
  std::string output;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.label; }
};

class ModelTest : public ::testing::TestWithParam<ModelCase> {
 protected:
  // googletest builds a new fixture for each test, so each starts with its own scratch directory;
  // the check on filesHere() relies on no other files being there.
  ScratchDir scratch;
};

// The model says what the case says, and the program does what the model says.
TEST_P(ModelTest, ProgramAgreesWithTheModel) {
  const ModelCase& c = GetParam();
  const ModelOutcome model = modelExtraction(c.encoded);
  // These are EXPECTs, so the program is still compared with the model when the model departs from
  // the case.
  EXPECT_EQ(model.kind, c.kind);
  EXPECT_EQ(model.message, c.message);
  EXPECT_EQ(model.output, c.output);

  writeFile("DATA.QVN", c.encoded);
  for (const NamedPipeline& pipeline : testPipelines()) {
    SCOPED_TRACE(pipeline.name);
    // The previous pipeline's output has to go first, or a run that wrote nothing could pass on
    // the file left behind.
    if (model.outputOpened) std::filesystem::remove(model.outputName);
    // The name is typed without its extension, because the program adds .QVN itself, as its prompt
    // says.
    const ProgramRun run = runProgram("dDATA\ny", bestKernel(), pipeline.pipeline);
    std::vector<std::string> expected = model.finalRows;
    // When no header was read, the prompt row still stands just above the final rows, so it goes
    // in front to keep the order of the screen.
    if (!model.headerRead)
      expected.insert(expected.begin(), "File to decode: (I will add the .QVN) ? DATA");
    EXPECT_EQ(lastRows(run.rows(), expected.size()), expected);
    // The set is exact: when the model opens no output, the program may not leave even an empty
    // file.
    std::set<std::string> files{"DATA.QVN"};
    if (model.outputOpened) {
      files.insert(model.outputName);
      EXPECT_EQ(readFile(model.outputName), model.output);
    }
    EXPECT_EQ(filesHere(), files);
    // The input is written once, before the loop, so each run must leave it unchanged for the next
    // one.
    EXPECT_EQ(readFile("DATA.QVN"), c.encoded);
  }
}

using Kind = ModelOutcome::Kind;

// A pair is 16 times the first letter plus the second: "Gb" is 16 * 6 + 1 = 97, "a". Each byte v
// takes the checksum c to 2c + 256 - v, so "abc" gives 159, 476, 1109, and the field holds the
// last three digits, 109. The sum runs on across blocks, which is why an empty block after "abc"
// repeats 109. "Hi" gives 519, so 518 fails. "Aa" is byte 0 with checksum 256; its output is built
// with a length because a plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelTest,
    ::testing::Values(
        ModelCase{"TwoBlocks", "&&&&&*ABC.TXT^#3^[GbGcGd]109^\r\n[/]109^\r\n", Kind::Completed,
                  "Press a key...", "abc"},
        ModelCase{"SlashInsideTheLastBlock", "&&&&&*A.TXT^#2^[GbGc/Gd]476^", Kind::Completed,
                  "Press a key...", "ab"},
        ModelCase{"SlashBetweenBlocksIsSkipped", "&&&&&*A.TXT^#3^[GbGc]476^/[Gd/]109^",
                  Kind::Completed, "Press a key...", "abc"},
        ModelCase{"MoreThanDeclared", encodeQvn("abc", {.name = "A.TXT", .sizeField = "2"}),
                  Kind::Truncated, "Press a key...", "ab"},
        ModelCase{"EmptyFile", "&&&&&*E.TXT^#0^[/]0^", Kind::Completed, "Press a key...", ""},
        ModelCase{"BadChecksum", "&&&&&*HI.TXT^#2^[EiGj/]518^", Kind::Failed,
                  "ERROR: Checksum error at file offset  28", "Hi"},
        ModelCase{"EndInsideABlock", "&&&&&*HI.TXT^#2^[EiGj", Kind::Failed,
                  "ERROR: Error in input file at offset  24", "Hi"},
        ModelCase{"EndBeforeTheFirstBlock", "&&&&&*HI.TXT^#2^", Kind::Failed,
                  "ERROR: Unexpected end of file", ""},
        ModelCase{"CtrlZBreaksTheHeaderRun", "&&&\x1a&&&&&*N^#1^[Aa/]256^", Kind::Completed,
                  "Press a key...", std::string(1, '\0')},
        ModelCase{"ChecksumFieldTooLong", "&&&&&*A.TXT^#1^[Aa]" + std::string(40000, '1'),
                  Kind::Failed, "ERROR: Problems accessing one of the files", std::string(1, '\0')},
        ModelCase{"ChecksumFieldOverflows", "&&&&&*A.TXT^#1^[Aa]1e999^", Kind::Failed,
                  "ERROR: Problems accessing one of the files", std::string(1, '\0')},
        ModelCase{"NameOfTheEncodedFile", encodeQvn("x", {.name = "DATA.QVN"}), Kind::Failed,
                  "ERROR: Unable to access \"DATA.QVN\"", ""},
        ModelCase{"NameInTheScreensCodePage", encodeQvn("abc", {.name = "caf\x82\x1b.TXT"}),
                  Kind::Completed, "Press a key...", "abc"},
        ModelCase{"FieldNumbersOfEveryForm", "&&&&&*ABC.TXT^# &H3^[GbGcGd]1.09D2#^\r\n[/]1 0 9 %^",
                  Kind::Completed, "Press a key...", "abc"},
        ModelCase{"NoHeaderRun", "&&&& &*A^#1^[Aa/]256^", Kind::Failed,
                  "ERROR: This file contains no QVN-encoded information", ""}),
    [](const auto& instance) { return std::string(instance.param.label); });

// Files large enough for many progress updates, read-ahead refills inside
// blocks and block ends, and the fast paths with each of the processor's
// kernels, and data that outgrow the declared size right after a block
// end: the whole final screen (the progress row included), the output and
// the message must be the model's, with each pipeline.
struct LargeCase {
  const char* label;
  // Counts the data before encoding; the encoded text is more than twice as long, with two letters
  // for each byte.
  size_t bytes;
  // The test replaces the name in here with its own, so a case cannot choose one.
  EncodeOptions options;
  // Applied to the encoded text: a damage somewhere late in the data.
  std::function<void(std::string&)> damage;
  // The one result a case states itself; rows and output are compared with the model's.
  ModelOutcome::Kind kind;
  friend void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.label; }
};

class LargeFileTest : public ::testing::TestWithParam<LargeCase> {
 protected:
  ScratchDir scratch;
};

// The leading :: is needed: inside this namespace the plain name finds this one-argument function,
// which hides the global one.
std::string randomBytes(size_t count) { return ::randomBytes(count, 5); }

// The first letter of the data at about `share` of the encoded text.
size_t letterNear(const std::string& encoded, double share) {
  // The search goes forward from here to a capital from A to P, the first letter of a pair. The
  // share must leave such a letter after it and lie beyond the header, whose file name has
  // capitals too.
  size_t at = static_cast<size_t>(static_cast<double>(encoded.size()) * share);
  while (encoded[at] < 'A' || encoded[at] > 'P') ++at;
  return at;
}

TEST_P(LargeFileTest, ProgramAgreesWithTheModel) {
  const LargeCase& c = GetParam();
  EncodeOptions options = c.options;
  // A fixed name lets the loop below remove and read the output without asking the model for it.
  options.name = "OUT.BIN";
  std::string encoded = encodeQvn(randomBytes(c.bytes), options);
  if (c.damage) c.damage(encoded);
  const ModelOutcome model = modelExtraction(encoded);
  // Stops here on a different ending, since the runs below would no longer exercise what the case
  // is for.
  ASSERT_EQ(model.kind, c.kind) << model.message;

  for (const DecodeKernel* kernel : availableKernels()) {
    for (const NamedPipeline& pipeline : testPipelines()) {
      SCOPED_TRACE(std::string(kernel->name) + ", " + pipeline.name);
      writeFile("DATA.QVN", encoded);
      // Removing a file that does not exist is no error, so the first run needs no special case.
      std::filesystem::remove("OUT.BIN");
      const ProgramRun run = runProgram("dDATA\ny", *kernel, pipeline.pipeline);
      EXPECT_EQ(lastRows(run.rows(), model.finalRows.size()), model.finalRows);
      EXPECT_EQ(readFile("OUT.BIN"), model.output);
    }
  }
}

// In the SizeOf cases the first block fills the declared size exactly and the rest is too much:
// with 260 bytes and a size of 199, 61 are left over. A declared size larger than the data still
// counts as completed.
INSTANTIATE_TEST_SUITE_P(
    Cases, LargeFileTest,
    ::testing::Values(
        LargeCase{"Complete", 200'000, {}, nullptr, Kind::Completed},
        // More than two read-aheads of letters.
        LargeCase{"SeveralReadAheads", 1'000'000, {}, nullptr, Kind::Completed},
        LargeCase{"OneLongBlock",
                  150'000,
                  {.blockLength = 0, .endInLastBlock = true},
                  nullptr,
                  Kind::Completed},
        LargeCase{"ShortBlocksAndJunk",
                  100'000,
                  {.blockLength = 7, .betweenBlocks = " junk\r\n"},
                  nullptr,
                  Kind::Completed},
        LargeCase{"DeclaredLarger", 100'000, {.sizeField = "130000"}, nullptr, Kind::Completed},
        LargeCase{"DeclaredSmaller", 100'000, {.sizeField = "70001"}, nullptr, Kind::Truncated},
        // The declared size ends at a block end and more blocks follow: the
        // line shows 100 % before the byte that is one too many.
        LargeCase{"DeclaredSizeEndsAtABlockEnd",
                  100'000,
                  {.sizeField = "72000"},
                  nullptr,
                  Kind::Truncated},
        LargeCase{"SizeOf199InOneBlock",
                  260,
                  {.sizeField = "199", .blockLength = 199},
                  nullptr,
                  Kind::Truncated},
        LargeCase{"SizeOf200InOneBlock",
                  260,
                  {.sizeField = "200", .blockLength = 200},
                  nullptr,
                  Kind::Truncated},
        LargeCase{"SizeOf300InOneBlock",
                  700,
                  {.sizeField = "300", .blockLength = 300},
                  nullptr,
                  Kind::Truncated},
        LargeCase{"SizeOf1000InOneBlock",
                  1005,
                  {.sizeField = "1000", .blockLength = 1000},
                  nullptr,
                  Kind::Truncated},
        LargeCase{"BadPairLate",
                  200'000,
                  {},
                  [](std::string& e) { e[letterNear(e, 0.7)] = 'Q'; },
                  Kind::Failed},
        LargeCase{"ChecksumErrorLate",
                  200'000,
                  {},
                  [](std::string& e) {
                    // One past the "]" is the first digit of the checksum field.
                    size_t at = e.find(']', letterNear(e, 0.6)) + 1;
                    // The digit changes whatever it was and the field keeps its length: 109
                    // becomes 909, and 951 becomes 851.
                    e[at] = e[at] == '9' ? '8' : '9';
                  },
                  Kind::Failed},
        LargeCase{"EndsInsideABlock",
                  200'000,
                  {},
                  [](std::string& e) { e.resize(letterNear(e, 0.8)); },
                  Kind::Failed}),
    [](const auto& instance) { return std::string(instance.param.label); });

// The second argument is the name of the encoded file, which the output may not replace.
TEST(NameFate, SortsNamesByWhatTheFileServicesDoWithThem) {
  EXPECT_EQ(nameFate("A.TXT", "DATA.QVN"), NameFate::Created);
  EXPECT_EQ(nameFate("~", "DATA.QVN"), NameFate::Created);
  EXPECT_EQ(nameFate(std::string(255, 'a'), "DATA.QVN"), NameFate::Created);
  EXPECT_EQ(nameFate(std::string(256, 'a'), "DATA.QVN"), NameFate::Refused);
  EXPECT_EQ(nameFate("DATA.QVN", "DATA.QVN"), NameFate::Refused);
  EXPECT_EQ(nameFate("", "DATA.QVN"), NameFate::Refused);
  EXPECT_EQ(nameFate("a\\..\\..\\x", "DATA.QVN"), NameFate::Refused);
  EXPECT_EQ(nameFate("C:x", "DATA.QVN"), NameFate::Refused);
  EXPECT_EQ(nameFate("\\x", "DATA.QVN"), NameFate::Refused);
  // The explicit length keeps the zero byte and the "b" in the name; without it the string would
  // be just "a".
  EXPECT_EQ(nameFate(std::string("a\0b", 3), "DATA.QVN"), NameFate::Refused);
  EXPECT_EQ(nameFate("SUB\\X", "DATA.QVN"), NameFate::Unknown);
  EXPECT_EQ(nameFate(".", "DATA.QVN"), NameFate::Unknown);
  // The length that counts is that of the name on disk, two bytes for an é.
  EXPECT_EQ(nameFate(std::string(127, '\x82') + "a", "DATA.QVN"), NameFate::Created);
  // 128 letters of two bytes make 256, one over the limit of 255 that 127 of them and an "a" just
  // meet.
  EXPECT_EQ(nameFate(std::string(128, '\x82'), "DATA.QVN"), NameFate::Refused);
  EXPECT_EQ(nameFate("caf\x82.QVN", "caf\x82.QVN"), NameFate::Refused);
  EXPECT_EQ(nameFate("\x1b", "DATA.QVN"), NameFate::Created);
}

}  // namespace
