// The Decode command end to end on the screen model: the dialogue, every
// message at its place, the mended size rules and the file rules.
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/scratch_dir.h"

using ::testing::ElementsAre;

namespace {

class DecodeTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
};

// Keys for: D, the base name, Enter, Y.
std::string extract(const std::string& base) { return "d" + base + "\ny"; }

TEST_F(DecodeTest, GoodRunShowsTheDialogueAndWritesTheFile) {
  writeFile("ABC.QVN", "&&&&&*ABC.TXT^#3^[GbGcGd]109^\r\n[/]109^\r\n");
  ProgramRun run = runProgram(extract("ABC"));
  EXPECT_THAT(run.rowsFrom("Your choice:"),
              ElementsAre("Your choice: Decode", "", "",
                          "File to decode: (I will add the .QVN) ? ABC", "",
                          "Would you like to extract 'ABC.TXT' of size 3 ?",
                          "Working...  100 %", "", "Okay.", "Press a key..."));
  EXPECT_EQ(run.screen.rowText(15).substr(0, 48), "Would you like to extract 'ABC.TXT' of size 3 ? ");
  EXPECT_EQ(readFile("ABC.TXT"), "abc");
  EXPECT_EQ(run.accessName, "~");
}

TEST_F(DecodeTest, AfterAKeyTheMenuComesBackFullyRedrawn) {
  writeFile("ABC.QVN", "&&&&&*ABC.TXT^#3^[GbGcGd/]109^");
  ProgramRun run = runProgram(extract("ABC") + "x");
  EXPECT_EQ(run.rows().back(), "Your choice:");
  EXPECT_EQ(run.rows().size(), 10u);
  EXPECT_EQ(run.screen.cell(20, 1).attr, 0x71);
}

TEST_F(DecodeTest, DecliningClosesTheFileAndChangesNothing) {
  writeFile("ABC.QVN", "&&&&&*ABC.TXT^#3^[GbGcGd/]109^");
  writeFile("ABC.TXT", "old contents");
  // Esc and Enter do nothing, n declines; D at the menu then starts again
  // with the same file, and the keys end at its question.
  ProgramRun run = runProgram("dABC\n\x1b\rndABC\n");
  EXPECT_EQ(readFile("ABC.TXT"), "old contents");
  EXPECT_EQ(run.row(10), "Your choice: Decode");
  EXPECT_EQ(run.row(15), "Would you like to extract 'ABC.TXT' of size 3 ?");
  EXPECT_EQ(run.row(16), "");
}

struct MessageCase {
  const char* label;
  std::string content;
  std::vector<std::string> rows;  // from the question's row on (or the prompt's)
  bool coloursReset;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.label; }
};

class MessageTest : public DecodeTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTest, EndsWithItsMessageAtItsPlace) {
  const MessageCase& c = GetParam();
  writeFile("DATA.QVN", c.content);
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_THAT(run.rowsFrom("File to decode:"), ::testing::ElementsAreArray(c.rows));
  EXPECT_EQ(run.screen.attribute(), c.coloursReset ? 0x07 : 0x71);
}

const std::string kPrompt = "File to decode: (I will add the .QVN) ? DATA";

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageTest,
    ::testing::Values(
        MessageCase{"NoHeaderRun", "*A.TXT^#1^[Aa/]256^",
                    {kPrompt, "ERROR: This file contains no QVN-encoded information"}, true},
        MessageCase{"EndAfterName", "&&&&&*A.TXT^",
                    {kPrompt, "ERROR: Unexpected end of file"}, true},
        MessageCase{"ChecksumMismatch", "&&&&&*HI.TXT^#2^[EiGj/]518^",
                    {kPrompt, "", "Would you like to extract 'HI.TXT' of size 2 ?",
                     "Working...  100 %", "ERROR: Checksum error at file offset  28"},
                    true},
        MessageCase{"BlankInsideABlock", "&&&&&*HI.TXT^#2^[Ei Gj/]519^",
                    {kPrompt, "", "Would you like to extract 'HI.TXT' of size 2 ?",
                     "Working...  50 %", "ERROR: Error in input file at offset  22"},
                    true},
        MessageCase{"EndOfFileInsideABlock", "&&&&&*HI.TXT^#2^[EiGj",
                    {kPrompt, "", "Would you like to extract 'HI.TXT' of size 2 ?",
                     "Working...  100 %", "ERROR: Error in input file at offset  24"},
                    true},
        MessageCase{"SizeTooLargeForLong", "&&&&&*BIG.TXT^#2147483648^[/]0^",
                    {kPrompt, "ERROR: Unable to access \"BIG.TXT\""}, false},
        MessageCase{"UnterminatedName", "&&&&&*NAME",
                    {kPrompt, "ERROR: Unable to access \"DATA.QVN\""}, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DecodeTest, MissingFileIsNamedUpperCased) {
  ProgramRun run = runProgram(extract("data"));
  EXPECT_THAT(run.rowsFrom("File to decode:"),
              ElementsAre("File to decode: (I will add the .QVN) ? data",
                          "ERROR: Unable to access \"DATA.QVN\""));
  EXPECT_EQ(run.screen.attribute(), 0x71);
}

TEST_F(DecodeTest, LowerCaseFileIsFoundForATypedName) {
  writeFile("data.qvn", encodeQvn("hello", {.name = "HELLO.TXT"}));
  runProgram(extract("DATA"));
  EXPECT_EQ(readFile("HELLO.TXT"), "hello");
}

TEST_F(DecodeTest, TypedAccentedLettersFindTheirUtf8Name) {
  // The keyboard gives the screen's code page: é is byte 130.
  writeFile("caf\u00e9.QVN", encodeQvn("coffee", {.name = "CAFE.TXT"}));
  runProgram(extract("caf\x82"));
  EXPECT_EQ(readFile("CAFE.TXT"), "coffee");
}

TEST_F(DecodeTest, DataLongerThanDeclaredIsCutAtTheDeclaredSize) {
  writeFile("DATA.QVN", encodeQvn("abc", {.name = "A.TXT", .sizeField = "2"}));
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_THAT(run.rowsFrom("Would you"),
              ElementsAre("Would you like to extract 'A.TXT' of size 2 ?", "Working...  100 %",
                          "ERROR: Error in file size; output file truncated.", "", "Okay.",
                          "Press a key..."));
  EXPECT_EQ(readFile("A.TXT"), "ab");
}

TEST_F(DecodeTest, DeclaredSizeZeroIsAnEmptyFile) {
  writeFile("DATA.QVN", "&&&&&*EMPTY.TXT^#0^[/]0^");
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_THAT(run.rowsFrom("Would you"),
              ElementsAre("Would you like to extract 'EMPTY.TXT' of size 0 ?",
                          "Working...  100 %", "", "Okay.", "Press a key..."));
  ASSERT_TRUE(fileExists("EMPTY.TXT"));
  EXPECT_EQ(readFile("EMPTY.TXT"), "");
}

TEST_F(DecodeTest, NegativeDeclaredSizeWritesNothing) {
  writeFile("DATA.QVN", encodeQvn("abc", {.name = "NEG.TXT", .sizeField = "-1"}));
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_THAT(run.rowsFrom("Would you"),
              ElementsAre("Would you like to extract 'NEG.TXT' of size-1 ?", "Working...  0 %",
                          "ERROR: Error in file size; output file truncated.", "", "Okay.",
                          "Press a key..."));
  EXPECT_EQ(readFile("NEG.TXT"), "");
}

TEST_F(DecodeTest, ExistingLongerFileIsReplaced) {
  writeFile("DATA.QVN", encodeQvn("new", {.name = "OUT.TXT"}));
  writeFile("OUT.TXT", "a much longer old file");
  runProgram(extract("DATA"));
  EXPECT_EQ(readFile("OUT.TXT"), "new");
}

TEST_F(DecodeTest, ReadOnlyOutputFileIsAProblemAccessingTheFiles) {
  writeFile("DATA.QVN", encodeQvn("new", {.name = "RO.TXT"}));
  writeFile("RO.TXT", "keep me");
  chmod("RO.TXT", 0444);
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_EQ(run.rows().back(), "ERROR: Problems accessing one of the files");
  EXPECT_EQ(readFile("RO.TXT"), "keep me");
}

TEST_F(DecodeTest, BackslashSeparatesFolders) {
  mkdir("SUB", 0777);
  writeFile("DATA.QVN", encodeQvn("inside", {.name = "SUB\\FILE.TXT"}));
  runProgram(extract("DATA"));
  EXPECT_EQ(readFile("SUB/FILE.TXT"), "inside");
}

struct RefusedName {
  const char* label;
  std::string entry;
  std::string report;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const RefusedName& c, std::ostream* os) { *os << c.label; }
};

class RefusedNameTest : public DecodeTest, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(RefusedNameTest, IsReportedAndNothingIsWritten) {
  const RefusedName& c = GetParam();
  const std::string encoded = encodeQvn("payload", {.name = c.entry});
  writeFile("DATA.QVN", encoded);
  link("DATA.QVN", "LINK.QVN");
  symlink("DATA.QVN", "SYM.QVN");
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_EQ(run.rows().back(), "ERROR: Unable to access \"" + c.report + "\"");
  EXPECT_EQ(readFile("DATA.QVN"), encoded);
  EXPECT_FALSE(fileExists("../x"));
  EXPECT_FALSE(fileExists("x"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameTest,
    ::testing::Values(RefusedName{"Parent", "../x", "../X"},
                      RefusedName{"DeepParent", "a/../../x", "A/../../X"},
                      RefusedName{"Absolute", "/tmp/x", "/TMP/X"},
                      RefusedName{"BackslashRoot", "\\x", "\\X"},
                      RefusedName{"Drive", "C:x", "C:X"},
                      RefusedName{"DriveRoot", "C:\\x", "C:\\X"},
                      RefusedName{"Empty", "", ""},
                      RefusedName{"MissingFolder", "NOSUB\\x", "NOSUB\\X"},
                      RefusedName{"ItselfByName", "DATA.QVN", "DATA.QVN"},
                      RefusedName{"ItselfByHardLink", "LINK.QVN", "LINK.QVN"},
                      RefusedName{"ItselfBySymlink", "SYM.QVN", "SYM.QVN"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DecodeTest, PatternNamesAreOrdinaryNames) {
  writeFile("OTHER.TXT", "untouched");
  writeFile("DATA.QVN", encodeQvn("star", {.name = "*"}));
  runProgram(extract("DATA"));
  EXPECT_EQ(readFile("*"), "star");
  EXPECT_EQ(readFile("OTHER.TXT"), "untouched");
}

TEST_F(DecodeTest, EntryNamedTildeThatCannotBeCreatedIsAGeneralProblem) {
  mkdir("~", 0777);
  writeFile("DATA.QVN", encodeQvn("x", {.name = "~"}));
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_EQ(run.rows().back(), "ERROR: Problems accessing one of the files");
}

TEST_F(DecodeTest, AFailureInASecondDecodeIsStillReported) {
  writeFile("DATA.QVN", encodeQvn("abc", {.name = "A.TXT"}));
  ProgramRun run = runProgram(extract("DATA") + "x" + extract("MISSING"));
  EXPECT_EQ(readFile("A.TXT"), "abc");
  EXPECT_EQ(run.rows().back(), "ERROR: Unable to access \"MISSING.QVN\"");
}

struct RoundTrip {
  const char* label;
  std::string data;
  EncodeOptions options;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.label; }
};

std::string allByteValues() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

class RoundTripTest : public DecodeTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, DecodesToTheOriginalBytes) {
  RoundTrip c = GetParam();
  c.options.name = "OUT.BIN";
  writeFile("DATA.QVN", encodeQvn(c.data, c.options));
  ProgramRun run = runProgram(extract("DATA"));
  EXPECT_EQ(run.rows().back(), "Press a key...");
  EXPECT_TRUE(readFile("OUT.BIN") == c.data) << "decoded file differs";
}

INSTANTIATE_TEST_SUITE_P(
    Data, RoundTripTest,
    ::testing::Values(
        RoundTrip{"AllByteValues", allByteValues(), {}},
        RoundTrip{"AllByteValuesOneBlockEndingInside", allByteValues(),
                  {.blockLength = 0, .endInLastBlock = true}},
        RoundTrip{"JunkBetweenBlocks", randomBytes(5000, 1),
                  {.blockLength = 37, .leading = "From: someone\n\n", .betweenBlocks = "\n-- junk / &&& --\n"}},
        RoundTrip{"ThreeMegabytesInManyBlocks", randomBytes(3 << 20, 2), {.blockLength = 36}},
        RoundTrip{"LargeBlocks", randomBytes(1 << 20, 3), {.blockLength = 100000, .endInLastBlock = true}},
        RoundTrip{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DecodeTest, RealBinaryRoundTrips) {
  const std::string original = readFile(QVNCODES_BINARY);
  ASSERT_GT(original.size(), 10000u);
  writeFile("DATA.QVN", encodeQvn(original, {.name = "COPY"}));
  runProgram(extract("DATA"));
  EXPECT_TRUE(readFile("COPY") == original);
}

}  // namespace
